#include "interfaces/connectors/wbxml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One code page: names by token 0x05 .. 0x3F, null where none.
struct tag_page {
    const char* names[64];
};

constexpr tag_page airsync_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, "Sync", "Responses", "Add",
    "Change", "Delete", "Fetch", "SyncKey", nullptr, "ServerId", "Status", "Collection",
    "Class", nullptr, "CollectionId", "GetChanges", "MoreAvailable", "WindowSize", "Commands",
    "Options", "FilterType", nullptr, nullptr, "Conflict", "Collections", "ApplicationData",
    "DeletesAsMoves", nullptr, "Supported", "SoftDelete", "MIMESupport", "MIMETruncation", "Wait",
    "Limit", "Partial", "ConversationMode", "MaxItems", "HeartbeatInterval",
}};

constexpr tag_page contacts_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, "Anniversary", "AssistantName",
    "AssistantPhoneNumber", "Birthday", nullptr, nullptr, nullptr, "Business2PhoneNumber",
    "BusinessAddressCity", "BusinessAddressCountry", "BusinessAddressPostalCode",
    "BusinessAddressState", "BusinessAddressStreet", "BusinessFaxNumber", "BusinessPhoneNumber",
    "CarPhoneNumber", "Categories", "Category", "Children", "Child", "CompanyName", "Department",
    "Email1Address", "Email2Address", "Email3Address", "FileAs", "FirstName", "Home2PhoneNumber",
    "HomeAddressCity", "HomeAddressCountry", "HomeAddressPostalCode", "HomeAddressState",
    "HomeAddressStreet", "HomeFaxNumber", "HomePhoneNumber", "JobTitle", "LastName", "MiddleName",
    "MobilePhoneNumber", "OfficeLocation", "OtherAddressCity", "OtherAddressCountry",
    "OtherAddressPostalCode", "OtherAddressState", "OtherAddressStreet", "PagerNumber",
    "RadioPhoneNumber", "Spouse", "Suffix", "Title", "WebPage", "YomiCompanyName",
    "YomiFirstName", "YomiLastName", nullptr, "Picture", "Alias", "WeightedRank",
}};

constexpr tag_page calendar_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, "TimeZone", "AllDayEvent", "Attendees",
    "Attendee", "Email", "Name", nullptr, nullptr, "BusyStatus", "Categories", "Category",
    nullptr, "DtStamp", "EndTime", "Exception", "Exceptions", "Deleted", "ExceptionStartTime",
    "Location", "MeetingStatus", "OrganizerEmail", "OrganizerName", "Recurrence", "Type",
    "Until", "Occurrences", "Interval", "DayOfWeek", "DayOfMonth", "WeekOfMonth", "MonthOfYear",
    "Reminder", "Sensitivity", "Subject", "StartTime", "UID", "AttendeeStatus", "AttendeeType",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "DisallowNewTimeProposal", "ResponseRequested", "AppointmentReplyTime", "ResponseType",
    "CalendarType", "IsLeapMonth", "FirstDayOfWeek", "OnlineMeetingConfLink",
    "OnlineMeetingExternalLink",
}};

constexpr tag_page folder_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DisplayName", "ServerId",
    "ParentId", "Type", nullptr, "Status", nullptr, "Changes", "Add", "Delete", "Update",
    "SyncKey", "FolderCreate", "FolderDelete", "FolderUpdate", "FolderSync", "Count",
}};

constexpr tag_page contacts2_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, "CustomerId", "GovernmentId", "IMAddress",
    "IMAddress2", "IMAddress3", "ManagerName", "CompanyMainPhone", "AccountName", "NickName",
    "MMS",
}};

constexpr tag_page base_page = {{
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Type", nullptr, nullptr, nullptr,
    "Body", "Data", "EstimatedDataSize", "Truncated", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "NativeBodyType", nullptr, nullptr, nullptr, nullptr,
    "Status",
}};

const tag_page* page_of(int page) {
    switch (page) {
        case 0: return &airsync_page;
        case 1: return &contacts_page;
        case 4: return &calendar_page;
        case 7: return &folder_page;
        case 12: return &contacts2_page;
        case 17: return &base_page;
        default: return nullptr;
    }
}

const char* name_of(int page, int token) {
    const tag_page* p = page_of(page);
    return p && token >= 0 && token < 64 ? p->names[token] : nullptr;
}

// Reads a multi-byte unsigned integer (seven bits a byte, high bit: more
// follow); false when the body ends inside it or it needs more than 32 bits.
bool read_number(const unsigned char* p, int n, int& at, uint32_t& value) {
    value = 0;
    for (int bytes = 0; bytes < 5; bytes++) {
        if (at >= n) return false;
        unsigned char b = p[at++];
        if (bytes == 4 && (value >> 25) != 0) return false;
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

void append_escaped(std::string& out, const unsigned char* p, int from, int to) {
    int plain = from;
    for (int i = from; i < to; i++) {
        const char* entity = nullptr;
        switch (p[i]) {
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '&': entity = "&amp;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            default: continue;
        }
        out.append(reinterpret_cast<const char*>(p) + plain, size_t(i - plain));
        out.append(entity);
        plain = i + 1;
    }
    out.append(reinterpret_cast<const char*>(p) + plain, size_t(to - plain));
}

// The end of the zero-terminated string at from, or -1 without a zero byte.
int string_end(const unsigned char* p, int from, int to) {
    for (int i = from; i < to; i++)
        if (p[i] == 0) return i;
    return -1;
}

// A literal tag name: a letter, then letters, digits, "-" or "_".
bool is_plain_name(const unsigned char* p, int from, int to) {
    if (from >= to) return false;
    for (int i = from; i < to; i++) {
        unsigned char c = p[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!letter && (i == from || !other)) return false;
    }
    return true;
}

// An element with content stays open until its END; one without is closed
// at once.
void open_element(std::string& out, std::vector<const char*>& open, const char* name,
                  int has_content) {
    out.push_back('<');
    out.append(name);
    out.push_back('>');
    if (has_content) {
        open.push_back(name);
    } else {
        out.append("</").append(name).push_back('>');
    }
}

}  // namespace

str wbxml_tag_name(int page, int token) {
    const char* name = name_of(page, token);
    return name ? str(name) : str_empty;
}

str decode_wbxml(const str& body) {
    int n = str_length(body);
    if (n <= 4) return str_empty;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(body));
    // Header: version, public identifier (0: an index into the string table
    // follows), character set, string table.
    int at = 1;
    uint32_t value = 0;
    if (!read_number(p, n, at, value)) return str_empty;
    if (value == 0 && !read_number(p, n, at, value)) return str_empty;
    if (!read_number(p, n, at, value) || !read_number(p, n, at, value)) return str_empty;
    if (value > uint32_t(n - at)) return str_empty;
    int table = at;
    int table_end = at + int(value);
    at = table_end;

    std::string out;
    out.reserve(size_t(n) * 2);
    std::vector<const char*> open;
    int page = 0;
    while (at < n) {
        unsigned char b = p[at++];
        switch (b) {
            case 0x00:  // SWITCH_PAGE
                if (at >= n) return str_empty;
                page = p[at++];
                continue;
            case 0x01:  // END
                if (!open.empty()) {
                    out.append("</").append(open.back()).push_back('>');
                    open.pop_back();
                }
                continue;
            case 0x03: {  // STR_I
                int end = string_end(p, at, n);
                if (end < 0) return str_empty;
                append_escaped(out, p, at, end);
                at = end + 1;
                continue;
            }
            case 0x83: {  // STR_T: a string of the table by its offset
                if (!read_number(p, n, at, value) || value >= uint32_t(table_end - table))
                    return str_empty;
                int from = table + int(value);
                int end = string_end(p, from, table_end);
                if (end < 0) return str_empty;
                append_escaped(out, p, from, end);
                continue;
            }
            case 0x04:  // LITERAL and LITERAL_C: a tag named in the string table
            case 0x44: {
                if (!read_number(p, n, at, value) || value >= uint32_t(table_end - table))
                    return str_empty;
                int from = table + int(value);
                int end = string_end(p, from, table_end);
                if (end < 0 || !is_plain_name(p, from, end)) return str_empty;
                open_element(out, open, reinterpret_cast<const char*>(p) + from, b & 0x40);
                continue;
            }
            case 0xC3:  // OPAQUE: its length and bytes, left out
                if (!read_number(p, n, at, value) || value > uint32_t(n - at)) return str_empty;
                at += int(value);
                continue;
            default:
                break;
        }
        // Every other global token (entity, literals with attributes,
        // extensions, processing instruction) and every tag with attributes
        // ends the decode.
        int token = b & 0x3F;
        if (token < 5 || (b & 0x80) != 0) return str_empty;
        const char* name = name_of(page, token);
        if (!name) return str_empty;
        open_element(out, open, name, b & 0x40);
    }
    while (!open.empty()) {
        out.append("</").append(open.back()).push_back('>');
        open.pop_back();
    }
    return str(out.data(), int(out.size()));
}
