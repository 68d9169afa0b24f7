// The recording codes of the star-code call: greetings and service prompts
// recorded from a phone into a file of their own that replaces the prompt
// only when the caller keeps it, and the playback of call recordings.
#include "services/starcode_record.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/caller_display.h"
#include "base/encoding.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/pattern.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "calls/call_admission.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/dialin_access.h"
#include "services/mailbox_files.h"
#include "services/mailbox_handler.h"
#include "services/spoken_prompts.h"
#include "services/starcode_handler.h"
#include "services/starcode_permissions.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Answers the star codes that record prompts and play call recordings, mostly by returning the
// word the call enters next and by leaving state in the slots of its starcode_handler. For a
// prompt, the code check builds a descriptor in h.recording; starting, dropping and keeping the
// take parse that same text again, so it must stay unchanged between them. For playback, i1 names
// the account, i2 holds the selected row, i3 the speed and i5 whether details are spoken. Keys and
// ended prompts both move i2 through select(), which then enters the word select_recording
// returns.
starcode_record_hook_table starcode_record_hooks = {};

namespace {

// The recording of a prompt on the primary leg.
const char* const recorder_name = "prompt";
// As long as the words that wait for keys wait.
const int waiting_seconds = 20;

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

bool all_digits(const str& text) {
    if (str_is_empty(text)) return false;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

// The number keyed after a "*"; -1 for anything but digits.
int keyed_number(const str& text) {
    // Four digits at most keep the value within 9999; "007" gives 7, while "12345", "1a" and an
    // empty text give -1.
    if (!all_digits(text) || str_length(text) > 4) return -1;
    return str_to_int(text);
}

// The tables whose prompts a phone may record.
struct recording_table {
    const char* name;
    table* rows;
};
const recording_table recording_tables[] = {
    {"extensions", &extensions}, {"attendants", &attendants},
    {"ivrnodes", &ivrnodes},     {"acds", &acds},
    {"hoots", &hoots},
};

table* find_recording_table(const str& name) {
    for (const recording_table& t : recording_tables)
        if (is(name, t.name)) return t.rows;
    return nullptr;
}

// The take is recorded here until it is kept: the call object in the name
// keeps two callers recording one prompt apart.
str take_file(const str& file, int32_t call) {
    // The file recordings/att12.wav on call 7 gives recordings/att12.wav.7.tmp. Starting and
    // dropping both derive the name from the file and h.cobj, so they must see the same two
    // values.
    return str_format("%s.%d.tmp", file, call);
}

str descriptor_text(const char* table_name, const str& row, const str& file, const str& column) {
    return str(table_name) + str(" ") + row + str(" ") + file + str(" ") + column;
}

// An administrator of the account's domain (an `admins` row of the domain
// under its user name or address).
bool is_domain_administrator(int account) {
    str domain = str_from_int(get_account_domain(account));
    return find_row(admins, str("name"), get_account_user(account), str("domain"), domain) != 0 ||
           find_row(admins, str("name"), get_account_address(account), str("domain"), domain) != 0;
}

// Whether the account may record the prompts of a service whose list is
// given: an empty list lets nobody but the domain's administrators.
bool may_record_for(int account, const str& list) {
    if (is_domain_administrator(account)) return true;
    str user = get_account_user(account);
    for (const str& entry : split_to_list(list, ' '))
        if (pattern_match(user, entry)) return true;
    return false;
}

// Handles what follows the "*": 0 and 9 hand the call to the mailbox and return an empty word, 1
// to 5 prepare a personal greeting and return "prerec", other keys return "unavail".
str own_recording(starcode_handler& h, const str& key) {
    if (is(key, "0") || keyed_number(key) == 9) {
        int32_t call = h.cobj;
        set_call_handler(call, h.account, str("mailbox"), 0);
        // The mailbox owns the slots from here on.
        h.cobj = 0;
        mailbox_handler m(call, 0);
        if (is(key, "0"))
            m.start_name_recording();
        else
            m.start_direct_recording();
        return str();
    }
    int k = keyed_number(key);
    if (k < 1 || k > 5) {
        call_log(h.domain, LOG_APP, 5, "starcode cobj %d: no greeting %s to record", h.cobj, key);
        return str("unavail");
    }
    str number = str_from_int(k);
    str_set greetings =
        split_to_set(get_account_setting(h.account, str("personal_greetings")), ' ');
    // Recording greeting 3 while the setting holds 1 and 2 gives one set with 1, 2 and 3, written
    // when the take is kept, and one with 1 and 2, carried as the old value. Being sets, they do
    // not list a greeting twice when it is recorded again.
    str_set with = greetings, without = greetings;
    with.insert(number);
    without.erase(number);
    // The two lists are URL-encoded since they may hold blanks, which would otherwise split into
    // further descriptor fields.
    h.recording =
        descriptor_text("extensions", get(users, h.account, "id"),
                        personal_greeting_file(h.account, number), str("personal_greetings")) +
        str(" ") + url_encode(join_set(with)) + str(" ") + url_encode(join_set(without));
    return str("prerec");
}

// Finds the account before the "*", reads the prompt number after it, and picks file, column and
// permission list by the account's type. The descriptor reaches h.recording once the dialling
// account has passed the permission check; the earlier exits leave h.recording as it was.
str service_prompt(starcode_handler& h, const str& argument) {
    // With "70*2" the name is "70" and the key "2"; without a "*" the whole argument is the name
    // and the key stays empty, which keyed_number turns into -1.
    int star = str_find(argument, str("*"));
    str name = star < 0 ? argument : str_left(argument, star);
    str key = star < 0 ? str() : str_from(argument, star + 1);
    int target = find_account(h.domain, name);
    str type = target ? get(users, target, "type") : str();
    str row = get(users, target, "id");
    int k = keyed_number(key);
    str a = str_from_int(target);
    str list, descriptor;
    if (is(type, "attendants")) {
        // A missing or out-of-range key falls back to 0. For account id 12, key 2 gives
        // recordings/att2_12.wav in column wf2, and key 0 gives recordings/att12.wav in column
        // wavfile.
        if (k < 0 || k > 5) k = 0;
        descriptor =
            k == 0 ? descriptor_text("attendants", row, str("recordings/att") + a + str(".wav"),
                                     str("wavfile"))
                   : descriptor_text("attendants", row, str_format("recordings/att%d_%s.wav", k, a),
                                     str_format("wf%d", k));
        list = get(attendants, str_to_int(row), "admin");
    } else if (is(type, "ivrnodes")) {
        descriptor = descriptor_text("ivrnodes", row, str("recordings/ivr") + a + str(".wav"),
                                     str("wavfile"));
        list = get(ivrnodes, str_to_int(row), "admin");
    } else if (is(type, "acds")) {
        // Unlike an attendant, this type numbers its key 0 too: account 12 without a key gives
        // recordings/acd0_12.wav in column wavfile0.
        if (k < 0 || k > 9) k = 0;
        descriptor = descriptor_text("acds", row, str_format("recordings/acd%d_%s.wav", k, a),
                                     str_format("wavfile%d", k));
        list = get(acds, str_to_int(row), "admin");
    } else if (is(type, "hoots")) {
        descriptor =
            descriptor_text("hoots", row, str("recordings/pag") + a + str(".wav"), str("wavfile"));
        list = get(hoots, str_to_int(row), "perm");
    } else {
        call_log(h.domain, LOG_APP, 5, "starcode cobj %d: %s has no prompt to record", h.cobj,
                 name);
        return str("unavail");
    }
    if (!may_record_for(h.account, list)) {
        call_log(h.domain, LOG_APP, 4, "starcode cobj %d: %s may not record the prompts of %s",
                 h.cobj, get_account_user(h.account), name);
        return str("unavail");
    }
    h.recording = descriptor;
    return str("prerec");
}

// The 14 digits of the local time: year, month, day, hour, minute, second.
str local_digits(uint32_t seconds, const str& zone) {
    local_time t = get_localtime3(seconds, zone);
    return str_from_int(t.year, 4) + str_from_int(t.month, 2) + str_from_int(t.day, 2) +
           str_from_int(t.hour, 2) + str_from_int(t.minute, 2) + str_from_int(t.second, 2);
}

// The account whose recordings are played, 0 when there is none; refused
// when the dialling account may not play them.
int playback_target(starcode_handler& h, bool& refused) {
    refused = false;
    // An empty i1 means the dialling account itself, which needs no permission here. Another
    // account is checked at each selection, so a permission withdrawn while recordings play takes
    // effect at the next one.
    int target = str_is_empty(h.i1) ? h.account : find_account(h.domain, h.i1);
    if (!target) return 0;
    refused = target != h.account && !has_permission(h.account, target, str("playrec"), false);
    return target;
}

const char* recording_column(int target) {
    return is_extension(target) ? "e" : "a";
}

// The key, its prompt and a pause, as the key menu says each item.
str say_key_item(const char* key, const char* prompt) {
    return say_digits(str(key)) + str(" ") + str(prompt) + str(" space10");
}

void select(starcode_handler& h, int step) {
    // Read before select_recording overwrites i2, so that reaching the end can be told from
    // already waiting there: the stamp is renewed once, and repeated end prompts do not renew it
    // here.
    bool was_playing = str_to_int(h.i2) > 0;
    str word = select_recording(h, step);
    // The end of the list waits for keys from the moment it is reached.
    if (was_playing && str_to_int(h.i2) <= 0) h.stamp = time_ms_format(time_ms_now());
    h.enter_result(word);
}

void set_speed(starcode_handler& h, int speed) {
    h.i3 = str_from_int(speed);
    ctrl_post_set_playback_speed(h.callid, speed);
}

}  // namespace

// Fills d from the text and then checks it, so d may hold values even when the result is false.
// Four fields are enough, as service_prompt writes them; personal greetings add the new and the
// old value.
bool parse_recording_descriptor(const str& text, recording_descriptor& d) {
    str_vector fields = split_to_vector(text, ' ');
    if (fields.size() < 4 || fields.size() > 6) return false;
    d.table_name = fields[0];
    d.row = str_is_number(fields[1]) ? str_to_int(fields[1]) : 0;
    d.file = fields[2];
    d.column = fields[3];
    d.value = fields.size() > 4 ? url_decode_form(fields[4]) : str();
    d.old_value = fields.size() > 5 ? url_decode_form(fields[5]) : str();
    table* t = find_recording_table(d.table_name);
    // The order matters: t is tested before it is dereferenced. The row is looked up again at each
    // parse because it can vanish between the code and the recording.
    return t && d.row > 0 && row_exists(*t, d.row) && !str_is_empty(d.file) &&
           media_name_allowed(d.file) && column_index(*t, d.column) >= 0;
}

// Decides in a fixed order: extension, PIN, then the argument. An empty argument goes to the
// mailbox, "*" to the caller's own greetings, and the rest is taken as another account's name; a
// switched-off mailbox blocks the first two but not the third.
str recording_code(starcode_handler& h, const str& dialled, const str& argument, bool pin_given) {
    if (!is_extension(h.account)) return str("unavail");
    if (!pin_given && !is(get(domains, h.domain, "mb_enter_pin"), "false") &&
        !str_is_empty(get_account_setting(h.account, str("mb_pin")))) {
        h.i2 = dialled;
        h.i1 = str();
        return str("pin");
    }
    bool mailbox_off = is(get_account_setting(h.account, str("mb_enable")), "false");
    if (str_is_empty(argument)) return str(mailbox_off ? "unavail" : "mailbox_rec");
    if (str_char_at(argument, 0) == '*') {
        if (mailbox_off) return str("unavail");
        return own_recording(h, str_from(argument, 1));
    }
    return service_prompt(h, argument);
}

str recording_playback_code(starcode_handler& h, const str& argument, bool whole) {
    // An empty i2 makes the first selection start from the newest unheard recording, and an empty
    // i3 counts as normal speed for the speed keys.
    h.i2 = str();
    h.i3 = str();
    if (whole) {
        h.i1 = str();
        if (str_is_empty(get_account_setting(h.account, str("playrec")))) return str("not_allowed");
        return str("rec_play1");
    }
    h.i1 = argument;
    int target = find_account(h.domain, argument);
    if (!target || !has_permission(h.account, target, str("playrec"), false)) {
        call_log(h.domain, LOG_APP, 5, "starcode cobj %d: recordings of %s not allowed", h.cobj,
                 argument);
        return str("not_allowed");
    }
    return str("rec_play1");
}

void start_prompt_recording(starcode_handler& h) {
    recording_descriptor d;
    if (!parse_recording_descriptor(h.recording, d)) {
        call_log(h.domain, LOG_APP, 4, "starcode cobj %d: no prompt to record", h.cobj);
        return;
    }
    str take = take_file(d.file, h.cobj);
    h.stop_playback();
    if (!ctrl_post_set_recording(h.callid, str(recorder_name), take, false, false, str())) return;
    // Closed in any way but a withdrawal, the take becomes the prompt.
    ctrl_post_change_record_filename(h.callid, str(recorder_name), d.file);
    call_log(h.domain, LOG_APP, 7, "starcode cobj %d: recording %s", h.cobj, d.file);
}

void drop_prompt_recording(starcode_handler& h) {
    recording_descriptor d;
    if (!parse_recording_descriptor(h.recording, d)) {
        ctrl_post_set_recording(h.callid, str(recorder_name), str(), false, false, str());
        return;
    }
    str take = take_file(d.file, h.cobj);
    // The closing name goes back to the take before the recorder is closed; in the other order the
    // close would put the unwanted take over the prompt. The delete comes last, after the close.
    ctrl_post_change_record_filename(h.callid, str(recorder_name), take);
    ctrl_post_set_recording(h.callid, str(recorder_name), str(), false, false, str());
    ctrl_post_delete_file(take, false);
}

void keep_prompt_recording(starcode_handler& h) {
    recording_descriptor d;
    if (!parse_recording_descriptor(h.recording, d)) return;
    table* t = find_recording_table(d.table_name);
    // An empty value means the column names the file itself, as for service prompts; for a
    // personal greeting the column gets the list of greeting numbers instead.
    str value = str_is_empty(d.value) ? d.file : d.value;
    set_cell(*t, d.row, d.column, value, true, true);
    call_log(h.domain, LOG_APP, 5, "starcode cobj %d: %s recorded, %s is now %s", h.cobj, d.file,
             d.column, value);
}

void mark_recording_heard(starcode_handler& h, bool heard) {
    int32_t row = str_to_int(h.i2);
    if (row <= 0 || !row_exists(recs, row)) return;
    set_cell(recs, row, "s", str(heard ? "r" : ""), true, true);
}

// Negative steps go to older rows, positive ones to newer rows, and 0 stays on the current row.
// The result is stored in i2, with 0 for the end of the list.
str select_recording(starcode_handler& h, int step) {
    bool refused = false;
    int target = playback_target(h, refused);
    if (!target) return str("not_exist");
    if (refused) return str("not_allowed");
    str column(recording_column(target));
    str owner = str_from_int(target);
    int32_t row = str_to_int(h.i2);
    // A row that is gone, or not the target's, starts again from the newest.
    if (row > 0 && (!row_exists(recs, row) || !str_equals(get(recs, row, column), owner))) row = 0;
    if (row > 0) {
        int left = step < 0 ? -step : step;
        // Heard rows are passed over without being counted. With rows 5, 6 and 7 of one account
        // and 6 heard, a step of -1 from 7 passes 6 and stops at 5; another step finds no row and
        // leaves 0.
        while (left > 0 && row > 0) {
            row =
                step < 0 ? prev_where_same(recs, row, column) : next_where_same(recs, row, column);
            if (row > 0 && str_is_empty(get(recs, row, "s"))) left--;
        }
    } else {
        // Reached on the first selection and again from the end of the list, so recordings that
        // arrive while the caller waits there are found. The step is not used: -10 from here still
        // gives the newest unheard row.
        row = last_where(recs, column, owner, str("s"), str());
    }
    h.i2 = str_from_int(row > 0 ? row : 0);
    return str("rec_play2");
}

// The recording leads to its call record through the call id both rows hold; without a recording,
// a call record or a mail hook the result is false and nothing is sent.
bool mail_recording_follow_up(starcode_handler& h) {
    int32_t rec = str_to_int(h.i2);
    if (rec <= 0 || !row_exists(recs, rec)) return false;
    str call_id = get(recs, rec, "c");
    int32_t record = str_is_empty(call_id) ? 0 : first_where(cdr, str("i"), call_id);
    if (!record || !starcode_record_hooks.email_to_account) return false;
    uint32_t start = uint32_t(time_ms_parse(get(cdr, record, "t0")) / 1000);
    str subject("Follow-up on recording");
    str text =
        str_format("From: %s\r\nTo: %s\r\nDomain: %s\r\nStart: %s\r\n", get(cdr, record, "f"),
                   get(cdr, record, "t"), get_domain_name(str_to_int(get(cdr, record, "d"))),
                   local_digits(start, get_account_timezone(h.account)));
    std::list<std::pair<str, str>> headers = {
        {str("Content-Type"), str("text/plain")},
        {str("Content-Transfer-Encoding"), str("base64")},
        {str("Subject"), subject},
    };
    // 18 groups of four: a line break after every 72 characters.
    return starcode_record_hooks.email_to_account(h.account, base64_encode(text, 18) + str("\r\n"),
                                                  headers);
}

str recording_prompts(starcode_handler& h) {
    if (is(h.word, "rec_play3"))
        return say_key_item("1", "$a/aa_play_reverse.wav") + str(" ") +
               say_key_item("2", "$a/aa_play_stop.wav") + str(" ") +
               say_key_item("3", "$a/aa_play_fastforward.wav") + str(" ") +
               say_key_item("4", "$a/aa_play_again.wav") + str(" ") +
               say_key_item("5", "$a/aa_play_toggle.wav") + str(" ") +
               say_key_item("6", "$a/aa_play_mark.wav") + str(" ") +
               say_key_item("7", "$a/aa_play_prev10.wav") + str(" ") +
               say_key_item("8", "$a/aa_play_unread.wav") + str(" ") +
               say_key_item("9", "$a/aa_play_next10.wav") + str(" ") +
               say_key_item("*", "$a/aa_play_prev.wav") + str(" ") +
               say_key_item("#", "$a/aa_play_next.wav");
    int32_t row = str_to_int(h.i2);
    if (row <= 0 || !row_exists(recs, row)) return str("$a/mb_end_of_message.wav space50");
    str list;
    auto add = [&list](const str& piece) {
        if (str_is_empty(piece)) return;
        list = str_is_empty(list) ? piece : list + str(" ") + piece;
    };
    // Details are spoken while i5 is filled, which key 5 toggles. The date comes from the
    // recording's own row, while the two numbers need the call record.
    if (!str_is_empty(h.i5)) {
        add(str("$a/bi_received.wav"));
        add(say_date_time(time_ms_parse(get(recs, row, "t")), time_ms_now(),
                          read_setting("language_audio"), get_account_timezone(h.account)));
        str call_id = get(recs, row, "c");
        int32_t record = str_is_empty(call_id) ? 0 : first_where(cdr, str("i"), call_id);
        if (record) {
            str from = get_local_user(get(cdr, record, "f"), h.domain);
            if (all_digits(from)) {
                add(str("$a/bi_from.wav"));
                add(say_phone_number(from));
            }
            str to = get_local_user(get(cdr, record, "t"), h.domain);
            if (all_digits(to)) {
                add(str("$a/bi_to.wav"));
                add(say_phone_number(to));
            }
        }
    }
    add(get(recs, row, "f"));
    add(str("$m/bi_gong1.wav"));
    return list;
}

// Marks first and moves second, since marking uses i2, which select() then overwrites. Moves count
// unheard rows only, so "*" does not return to a recording just marked by "#".
void recording_key(starcode_handler& h, const str& key) {
    char k = char(str_char_at(key, 0));
    int speed = str_to_int(h.i3);
    switch (k) {
        case '#':
            mark_recording_heard(h, true);
            return select(h, -1);
        case '*':
            return select(h, 1);
        case '7':
            return select(h, 10);
        case '8':
            mark_recording_heard(h, false);
            return select(h, -1);
        case '9':
            return select(h, -10);
        case '4':
            return select(h, 0);
        case '5':
            h.i5 = str_is_empty(h.i5) ? str("true") : str();
            return;
        case '6':
            mark_recording_heard(h, true);
            if (!mail_recording_follow_up(h))
                call_log(h.domain, LOG_APP, 5, "starcode cobj %d: no follow-up mail for %s", h.cobj,
                         h.i2);
            return select(h, -1);
        case '1':
            // Repeated presses go -1, -2, -3; from a forward speed such as 3 the first press goes
            // straight to -1.
            return set_speed(h, speed < 0 ? speed - 1 : -1);
        case '2':
            // An empty i3 counts as speed 1, so the first press gives 0 and the next gives 1; from
            // 3 or -2 it gives 1.
            return set_speed(h, str_is_empty(h.i3) || speed == 1 ? 0 : 1);
        case '3':
            // Anything below 2, including 0 and the reverse speeds, becomes 2; further presses
            // give 3, 4 and so on.
            return set_speed(h, speed < 2 ? 2 : speed + 1);
        case '0':
            return h.enter_result(str("rec_play3"));
        default:
            return;
    }
}

// The waiting time is looked at when a prompt ends and by no timer here, so the call ends with the
// first end prompt that finishes after more than 20 seconds.
void recording_prompt_ended(starcode_handler& h) {
    if (is(h.word, "rec_play2")) {
        // The end of the list waits for keys like the other waiting words.
        if (str_to_int(h.i2) <= 0 && h.seconds_in_word() > waiting_seconds) {
            call_log(h.domain, LOG_APP, 5, "starcode cobj %d: no keys for %s, call ended", h.cobj,
                     h.word);
            return h.hang_up();
        }
        mark_recording_heard(h, true);
    }
    // After "rec_play1" i2 is still empty, so this makes the first selection; at the end of the
    // list it looks for new recordings again.
    select(h, -1);
}

bool may_skip_mailbox_pin(int32_t call, int32_t leg, int account) {
    str trunk = get(legs, leg, "trunk");
    // Only a caller from outside is known by his number alone.
    if (!str_is_number(trunk) || str_to_int(trunk) <= 0) return true;
    if (!str_equals_cstr(get(legs, leg, "inbound"), "true")) return true;
    int domain = get_account_domain(account);
    sip_address from;
    sip_address_set(from, get(cobjs, call, "from"));
    // The number must belong to this very account: a cell phone registered for another account of
    // the domain does not skip the PIN.
    if (dialin_trusts_caller(call, leg, domain) &&
        find_account_by_cell_number(domain, uri_user(sip_address_uri(from))) == account)
        return true;
    call_log(domain, LOG_APP, 4,
             "starcode cobj %d: caller not asserted by a trusted trunk, the mailbox PIN is asked",
             call);
    return false;
}
