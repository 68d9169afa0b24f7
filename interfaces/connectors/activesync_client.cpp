#include "interfaces/connectors/activesync_client.h"

#include "base/encoding.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"
#include "interfaces/connectors/activesync_import.h"
#include "interfaces/connectors/wbxml.h"

namespace {

const char* const sync_path =
    "/Microsoft-Server-ActiveSync?Cmd=Sync&User=anyuser&DeviceId=v140Device&DeviceType=SmartPhone";
const char* const folder_sync_path =
    "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=anyuser&DeviceId=v140Device&"
    "DeviceType=SmartPhone";
const int max_folders_per_list = 8;
const char* const wbxml_type = "Content-Type: application/vnd.ms-sync.wbxml\r\n";

int domain_of(const activesync_session& s) {
    return str_to_int(s.domain);
}

template <class... A>
void as_log(const activesync_session& s, const char* format, const A&... args) {
    log_format_domain(domain_of(s), LOG_WEBCLIENT, 5, format, args...);
}

// The record of an answer, or false (with the log line) when it is gone.
bool record_of(const str& tag, activesync_session& s) {
    s = get_cmd_object(tag);
    if (activesync_session_is_valid(s)) return true;
    log_format(LOG_WEBCLIENT, 5,
               "Activesync: Could not find valid response object for corresponding request.");
    return false;
}

// "scheme://host[:port]" of a URL: everything before the first "/" after
// the scheme's "//".
str scheme_and_host(const str& url) {
    int mark = str_find(url, str("://"));
    if (mark < 0) return url;
    str rest = str_from(url, mark + 3);
    int slash = str_find(rest, str("/"));
    return slash < 0 ? url : str_left(url, mark + 3 + slash);
}

// The URL with its scheme made https.
str https_form(const str& url) {
    int mark = str_find(url, str("://"));
    return str("https://") + (mark < 0 ? url : str_from(url, mark + 3));
}

bool is_host_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void add_string(str& body, const str& text) {
    str_append_char(body, 0x03);
    str_append(body, text);
    str_append_char(body, 0x00);
}

// The texts of an answer are escaped by the decoder; a value sent back is
// the text itself, and one with a zero byte could not be an inline string.
str value_of(const str& raw) {
    str text = xml_unescape(raw);
    return str_contains_char(text, 0) ? str_empty : text;
}

// Whether the element holds a child of the name (an empty one counts).
bool has_child(const xml_node& node, const char* name) {
    str rest = node.content;
    while (!str_is_empty(rest)) {
        str piece = xml_take_until_close(rest);
        if (str_is_empty(piece)) break;
        if (str_equals_cstr(xml_node(piece, 0).name, name)) return true;
    }
    return false;
}

}  // namespace

str activesync_folder_sync_body() {
    static const unsigned char bytes[] = {0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56,
                                          0x52, 0x03, 0x30, 0x00, 0x01, 0x01};
    return str(bytes, int(sizeof bytes));
}

str activesync_sync_body(const str& sync_key, const str& collection_id) {
    str body = str_bytes(0x03, 0x01, 0x6A, 0x00);
    str_append(body, str_bytes(0x45, 0x5C, 0x4F, 0x4B));
    add_string(body, sync_key);
    str_append(body, str_bytes(0x01, 0x52));
    add_string(body, collection_id);
    str_append(body, str_bytes(0x01, 0x01, 0x01, 0x01));
    return body;
}

str activesync_discover_body(const str& user) {
    // The address is escaped: it is text of the request's document.
    return str("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
               "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/"
               "mobilesync/requestschema/2006\">\r\n"
               "<Request>\r\n"
               "<EMailAddress>") +
           xml_escape(user) +
           str("</EMailAddress>\r\n"
               "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/"
               "mobilesync/responseschema/2006</AcceptableResponseSchema>\r\n"
               "</Request>\r\n"
               "</Autodiscover>");
}

bool activesync_location_allowed(const activesync_session& s, const str& url) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    if (!str_equals_cstr(scheme, "https")) return false;
    str host = str_lower(str_field(address, 0, ':'));
    str domain = str_lower(str_field(s.user, 1, '@'));
    if (str_is_empty(host) || str_is_empty(domain)) return false;
    for (int i = 0; i < str_length(host); i++)
        if (!is_host_char(str_char_at(host, i))) return false;
    if (str_equals(host, domain)) return true;
    int extra = str_length(host) - str_length(domain);
    return extra > 1 && str_char_at(host, extra - 1) == '.' &&
           str_equals(str_from(host, extra), domain);
}

void activesync_send_request(activesync_session& s, const str& url, const str& body,
                             const str& headers, web_response_callback callback, bool post) {
    str tag = update_object(s);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    if (str_is_empty(scheme)) scheme = str("http");
    if (post && !str_equals_cstr(scheme, "https")) {
        as_log(s, "Activesync: Credentials are not sent over plain HTTP to %s", url_for_log(url));
        return;
    }
    if (s.check_cert != 1) scheme = scheme + str(":nocert");
    if (!post) {
        start_web_request(domain_of(s), tag, scheme, address, path, str("GET"), str_empty,
                          str_empty, callback, 15000, 15000);
        return;
    }
    str credentials = base64_encode(s.user + str(":") + s.password, 18);
    str header_text = str("Authorization: Basic ") + credentials + str_crlf + headers;
    start_web_request(domain_of(s), tag, scheme, address, path, str("POST"), body, header_text,
                      callback, 15000, 15000);
}

void activesync_discover(activesync_session& s, bool post) {
    if (!post) {
        activesync_send_request(s, s.server_url, str_empty, str_empty, activesync_discover_done,
                                false);
        return;
    }
    activesync_send_request(s, s.server_url, activesync_discover_body(s.user),
                            str("Content-Type: text/xml\r\n"), activesync_discover_done, true);
}

void activesync_folder_sync(activesync_session& s) {
    activesync_send_request(s, s.server_url + str(folder_sync_path), activesync_folder_sync_body(),
                            s.version_header + str(wbxml_type), activesync_folder_sync_done,
                            true);
}

void activesync_first_sync(activesync_session& s, const str& server_id) {
    s.pages = 0;
    activesync_send_request(s, s.server_url + str(sync_path),
                            activesync_sync_body(str("0"), server_id),
                            s.version_header + str(wbxml_type), activesync_first_sync_done, true);
}

void activesync_next_sync(activesync_session& s, const str& sync_key, const str& collection_id) {
    activesync_send_request(s, s.server_url + str(sync_path),
                            activesync_sync_body(sync_key, collection_id),
                            s.version_header + str(wbxml_type), activesync_sync_done, true);
}

void activesync_discover_done(const str& tag, const str&, const str&, int code, const str& body,
                              const http_header_list& headers) {
    activesync_session s;
    if (!record_of(tag, s)) return;
    if (code >= 200 && code <= 299) {
        as_log(s, "Activesync: OK");
        xml_node document(body, 1);
        str response;
        xml_read_child(document, str("Response"), response);
        str found;
        while (!str_is_empty(response)) {
            str element = xml_take_until_close(response);
            if (str_is_empty(element)) break;
            str settings;
            xml_read_child(xml_node(element, 0), str("Settings"), settings);
            while (!str_is_empty(settings)) {
                str server = xml_take_until_close(settings);
                if (str_is_empty(server)) break;
                xml_node node(server, 0);
                if (str_equals_cstr(node.name, "Server")) xml_read_child_text(node, str("Url"), found);
            }
        }
        if (str_is_empty(found)) return;
        if (!activesync_location_allowed(s, found)) {
            as_log(s, "Activesync: Server %s refused: not an HTTPS host of the mail domain",
                   url_for_log(found));
            return;
        }
        s.server_url = scheme_and_host(found);
        activesync_folder_sync(s);
    } else if (code >= 300 && code <= 399) {
        as_log(s, "Activesync: Redirection.");
        str location = get_http_header(str("Location"), headers);
        if (str_is_empty(location)) return;
        if (!activesync_location_allowed(s, location)) {
            as_log(s, "Activesync: Redirection to %s refused: not an HTTPS host of the mail domain",
                   url_for_log(location));
            return;
        }
        s.retry_count++;
        s.server_url = scheme_and_host(location);
        if (s.retry_count > 2)
            activesync_folder_sync(s);
        else
            activesync_discover(s, true);
    } else if (code == 0 || (code >= 400 && code <= 499)) {
        if (code == 0)
            as_log(s, "Activesync: Timeout.");
        else
            as_log(s, "Activesync: Error code = %d", code);
        s.server_url = https_form(s.server_url);
        s.retry_count++;
        if (s.retry_count > 1) {
            as_log(s, "Activesync: Discovery failed.");
            return;
        }
        activesync_discover(s, true);
    } else {
        as_log(s, "Activesync: Discovery failed. Error code = %d", code);
    }
}

void activesync_folder_sync_done(const str& tag, const str&, const str&, int code,
                                 const str& body, const http_header_list& headers) {
    activesync_session s;
    if (!record_of(tag, s)) return;
    if (code >= 200 && code <= 299) {
        activesync_read_folder_sync(s, body);
    } else if (code == 451) {
        as_log(s, "Activesync: Syncing failed 1. Error code = %d. Trying suggested location.", code);
        str location = get_http_header(str("X-MS-Location"), headers);
        if (str_is_empty(location)) return;
        if (!activesync_location_allowed(s, location)) {
            as_log(s, "Activesync: Location %s refused: not an HTTPS host of the mail domain",
                   url_for_log(location));
            return;
        }
        s.server_url = scheme_and_host(location);
        s.retry_count++;
        if (s.retry_count > 4) {
            as_log(s, "Activesync: Syncing failed 1. Error code = %d. Suggested location failed.",
                   code);
            return;
        }
        activesync_folder_sync(s);
    } else if (code == 400) {
        as_log(s, "Activesync: Syncing failed 1. Error code = %d. Trying another version.", code);
        s.version_header = str("MS-ASProtocolVersion: 12.1\r\n");
        s.retry_count++;
        if (s.retry_count > 4) {
            as_log(s, "Activesync: Syncing failed 1. Error code = %d. Other version failed.", code);
            return;
        }
        activesync_folder_sync(s);
    } else {
        as_log(s, "Activesync: Syncing failed 1. Error code = %d", code);
    }
}

void activesync_first_sync_done(const str& tag, const str&, const str&, int code,
                                const str& body, const http_header_list&) {
    activesync_session s;
    if (!record_of(tag, s)) return;
    if (code < 200 || code > 299) {
        as_log(s, "Activesync: Syncing failed 2. Error code = %d", code);
        return;
    }
    activesync_read_first_sync(s, body);
}

void activesync_sync_done(const str& tag, const str&, const str&, int code, const str& body,
                          const http_header_list&) {
    activesync_session s;
    if (!record_of(tag, s)) return;
    if (code < 200 || code > 299) {
        as_log(s, "Activesync: Syncing failed 3. Error code = %d", code);
        return;
    }
    activesync_read_sync(s, body);
}

void activesync_read_folder_sync(activesync_session& s, const str& body) {
    str text = decode_wbxml(body);
    if (str_is_empty(text)) {
        as_log(s, "Activesync Error: Failure in response level 1.");
        return;
    }
    xml_node root(text, 0);
    str status, sync_key, changes;
    xml_read_children_3(root, str("Status"), status, str("SyncKey"), sync_key, str("Changes"),
                        changes);
    if (str_ne_cstr(status, "1")) {
        as_log(s, "Activesync Status Error: Failure 1. Status = %s", status);
        return;
    }
    xml_node first(xml_take_until_close(changes), 0);
    if (str_ne_cstr(first.name, "Count")) return;
    // The default folder of a type is one; a list naming more starts a few
    // Syncs at most, never one per listed folder.
    int started = 0;
    for (int count = str_to_int(first.content);
         count > 0 && started < max_folders_per_list && !str_is_empty(changes); count--) {
        str folder = xml_take_until_close(changes);
        if (str_is_empty(folder)) break;
        str server_id, parent_id, name, type;
        xml_read_children_4(xml_node(folder, 0), str("ServerId"), server_id, str("ParentId"),
                            parent_id, str("DisplayName"), name, str("Type"), type);
        if (!str_equals(type, s.folder_type)) continue;
        str id = value_of(server_id);
        if (str_is_empty(id)) continue;
        started++;
        activesync_first_sync(s, id);
    }
}

void activesync_read_first_sync(activesync_session& s, const str& body) {
    str text = decode_wbxml(body);
    if (str_is_empty(text)) {
        as_log(s, "Activesync Error: Failure in response level 2.");
        return;
    }
    str collections;
    xml_read_child(xml_node(text, 0), str("Collections"), collections);
    str status, sync_key, collection_id;
    xml_read_children_3(xml_node(collections, 0), str("Status"), status, str("SyncKey"), sync_key,
                        str("CollectionId"), collection_id);
    if (str_ne_cstr(status, "1")) {
        as_log(s, "Activesync Status Error: Failure 2. Status = %s", status);
        return;
    }
    activesync_next_sync(s, value_of(sync_key), value_of(collection_id));
}

void activesync_read_sync(activesync_session& s, const str& body) {
    as_log(s, "Activesync: Syncing ...");
    str text = decode_wbxml(body);
    if (str_is_empty(text)) {
        as_log(s, "Activesync Error: Failure in response level 3.");
        return;
    }
    str collections;
    xml_read_child(xml_node(text, 0), str("Collections"), collections);
    xml_node collection(collections, 0);
    str status, sync_key, collection_id, commands;
    xml_read_children_4(collection, str("Status"), status, str("SyncKey"), sync_key,
                        str("CollectionId"), collection_id, str("Commands"), commands);
    bool more = has_child(collection, "MoreAvailable");
    if (str_ne_cstr(status, "1")) {
        as_log(s, "Activesync Status Error: Failure 3. Status = %s", status);
        return;
    }
    bool contacts = str_equals_cstr(s.folder_type, "9");
    if (contacts)
        activesync_import_contacts(s, commands);
    else
        activesync_import_calendar(s, commands);
    if (more && ++s.pages >= activesync_max_pages) {
        as_log(s, "Activesync: Syncing stopped after %d pages.", int(s.pages));
        return;
    }
    if (more) {
        activesync_next_sync(s, value_of(sync_key), value_of(collection_id));
        return;
    }
    if (!contacts) {
        as_log(s, "Activesync: Syncing calendar complete.");
        return;
    }
    as_log(s, "Activesync: Syncing contacts complete.");
    if (s.calendar == 1) {
        s.folder_type = str("8");
        activesync_folder_sync(s);
    }
}
