// Conference mix numbers, PIN rules and recording names.
#include "services/conference_keys.h"

#include "base/format.h"
#include "services/dialin_access.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Turns rooms and schedules into conference numbers and decides what typed PIN digits mean. A room
// or schedule row becomes a mix number, its decimal text is the key that calls carry, and that
// text parses back to the number. Digits are judged either against the two PINs of a room or
// against the schedule rows of the room, which count only inside their time window. Nothing is
// remembered between calls, so callers pass all the digits typed so far each time.
bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// Unsigned decimal digits only, at most 10; false for anything else.
bool read_decimal(const str& text, uint64_t& out) {
    int n = str_length(text);
    if (n == 0 || n > 10) return false;
    // A false result can leave a partial value here: "12a" stops with 12 in it.
    out = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

}  // namespace

uint32_t room_mix_number(int room_account) {
    return room_account >= 1 && room_account <= max_row_id ? uint32_t(room_account) : 0;
}

uint32_t schedule_mix_number(int32_t schedule) {
    return schedule >= 1 && schedule <= max_row_id ? schedule_mix_base + uint32_t(schedule) : 0;
}

int32_t mix_number_schedule(uint32_t mix) {
    // The base itself belongs to no schedule and gives 0, as every room number does; base + 5
    // gives row 5.
    return mix > schedule_mix_base ? int32_t(mix - schedule_mix_base) : 0;
}

str mix_key(uint32_t mix) {
    return mix ? str_format("%u", mix) : str();
}

uint32_t parse_mix_key(const str& key) {
    uint64_t value = 0;
    // Ten digits can exceed 32 bits: "4294967296" gives 0 instead of wrapping round to another
    // conference's number.
    if (!read_decimal(key, value) || value > 0xFFFFFFFFu) return 0;
    return uint32_t(value);
}

int schedule_pin_length(const str& length) {
    int n = str_is_number(str_trim(length, str(" "))) ? str_to_int(str_trim(length, str(" "))) : 0;
    // Longer PINs than the digits a phone keypad entry reasonably takes are
    // no PINs a caller could type.
    return n <= 3 || n > 32 ? 6 : n;
}

pin_match match_room_pin(const str& typed, const str& pin, const str& upin) {
    int n = str_length(typed);
    if (n == 0) return pin_match::wait;
    // The moderator PIN is tried first, so equal PINs make the caller a moderator.
    if (!str_is_empty(pin) && same_pin(typed, pin)) return pin_match::chair;
    if (!str_is_empty(upin) && same_pin(typed, upin)) return pin_match::participant;
    // The other, longer PIN may still follow: a participant PIN of five
    // digits is typed through the length of a four-digit moderator PIN.
    auto may_follow = [&](const str& p) {
        return str_length(p) > n && str_equals(str_left(p, n), typed);
    };
    if (may_follow(pin) || may_follow(upin)) return pin_match::wait;
    // Wrong is decided at the length of the shorter PIN. With 1234 and 56789, "99" waits, "5678"
    // waits for the longer PIN and "5679" is wrong.
    bool at_length = (!str_is_empty(pin) && n >= str_length(pin)) ||
                     (!str_is_empty(upin) && n >= str_length(upin));
    return at_length ? pin_match::wrong : pin_match::wait;
}

bool schedule_accepts_pins(int32_t schedule, int64_t now_seconds) {
    uint64_t start = 0, end = 0;
    if (!read_decimal(get(schedules, schedule, "start"), start) ||
        !read_decimal(get(schedules, schedule, "end"), end))
        return false;
    return now_seconds >= int64_t(start) - 600 && now_seconds <= int64_t(end);
}

int32_t find_schedule_by_pin(int room_account, const str& typed, int64_t now_seconds, str& role) {
    if (str_is_empty(typed)) return 0;
    str room = str_format("%d", room_account);
    const char* const columns[2] = {"upin", "mpin"};
    const char* const roles[2] = {"participant", "chair"};
    for (int k = 0; k < 2; k++) {
        row_id_set rows = select_rows(schedules, str(columns[k]), typed, str("id"), room);
        for (int32_t row : rows) {
            // A row outside its window is passed over, not final, so another schedule with the
            // same PIN can still match.
            if (!schedule_accepts_pins(row, now_seconds)) continue;
            role = str(roles[k]);
            return row;
        }
    }
    return 0;
}

str conference_recording_file(const str& name) {
    return str("recordings/conference") + name + str(".wav");
}

bool room_cannot_unmute(const str& type, const str& pin, const str& upin, const str& mod_enter) {
    return !is(type, "scheduled") && str_is_empty(pin) && str_is_empty(upin) &&
           is(mod_enter, "unmute_enter");
}
