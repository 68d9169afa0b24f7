// Finished recording files and the cell-phone announcements.
#include "services/mailbox_delivery.h"

#include <cstring>
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_neighbours.h"
#include "calls/call_routing.h"
#include "calls/outbound/outbound_call.h"
#include "link/common/envelope.h"
#include "names/uri.h"
#include "net/web_client.h"
#include "services/mailbox_mwi.h"
#include "services/voicemail_store.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Once a recording has been written, its messages row is looked up, marked available and finished
// according to its type, and a web service may be told; the reply to that notice is only logged,
// so a failed one is not repeated. Files without a message may be a comment to join or a recording
// listed in wipers. The second half calls an account's cell phones about new messages. It keeps
// one timer per account in a shared map, and each round arms the next until the messages, the
// numbers or the repetitions run out.
void notice_reply(const str&, const str&, const str&, int code, const str&,
                  const http_header_list&) {
    if (log_enabled(LOG_WEBCLIENT, 8))
        log_format(LOG_WEBCLIENT, 8, "Mailbox: Received http code %d", code);
}

int seconds_since(const str& start) {
    // A start time in the future gives 0, never a negative duration.
    time_ms then = time_ms_parse(start), now = time_ms_now();
    return now > then ? int(time_ms_to_seconds(now - then)) : 0;
}

bool ends_with(const str& s, const char* tail) {
    int n = int(strlen(tail));
    // The length is tested first, so a text shorter than the tail never leads to a negative
    // offset.
    return str_length(s) >= n && str_equals_cstr(str_from(s, str_length(s) - n), tail);
}

// A comment recorded for a message: written before the message into a new
// file that only this row names, so that other owners' copies keep theirs.
void join_comment(int32_t row, const str& comment) {
    str message_file = get(messages, row, "filename");
    str joined = str_format("recordings/msg%dc%s.wav", row, random_token(6));
    bool done = voicemail_hooks.join_wav_files &&
                voicemail_hooks.join_wav_files(joined, comment, message_file);
    if (done) {
        set_cell(messages, row, "filename", joined, false, false);
        // Called after the row names the joined file, so this row no longer counts as a user of
        // the old one.
        check_references(message_file);
    }
    remove_file(comment, true);
    set_cell(messages, row, "comment", str(), true, true);
}

}  // namespace

void send_mailbox_file(int domain, const str& call_id, const str& file, const str& purpose) {
    str url = read_setting("soap_mailbox_file");
    if (str_is_empty(url)) return;
    str body = soap_envelope(
        str_format("<sns:MailboxFile><CallID>%m</CallID><File>%m</File><Purpose>%m</Purpose>"
                   "</sns:MailboxFile>",
                   call_id, file, purpose));
    if (log_enabled(LOG_SOAP, 9))
        log_add_message(LOG_SOAP, 9, 0, str_format("SOAP: File written %s", url), body);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(domain, str_empty, scheme, address, path, str("POST"), body,
                      str("SOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n"), notice_reply);
}

// The message argument is used for faxes alone, as a number passed to the fax hook; the row is
// found through the file name.
void handle_recorded_file(const str& message, const str& file) {
    if (ends_with(file, ".pcap") && str_equals_cstr(str_left(file, 5), "pcap/")) {
        log_format(LOG_GENERAL, 5, "Received PCAP file %s", file);
        return;
    }
    int32_t row = find_row(messages, str("filename"), file);
    if (row == 0) {
        int32_t commented = find_row(messages, str("comment"), file);
        if (commented) join_comment(commented, file);
        int32_t wiper = find_row(wipers, str("name"), file, str("context"), str("record"));
        if (wiper) {
            int domain = str_to_int(get(wipers, wiper, "domain"));
            // Domain and Call-ID are read before the row that holds them is deleted.
            str call_id = get(wipers, wiper, "info");
            delete_row(wipers, wiper);
            send_mailbox_file(domain, call_id, file, str("record"));
            if (call_routing_hooks.notify_admins) {
                // Static, so the setting is looked up on the first use and its index kept.
                static const int setting = find_setting(str("email_new_recording"));
                call_routing_hooks.notify_admins(
                    domain, setting, str("Recording available"),
                    str_format("The call with the Call-ID %s has been recorded. The file was "
                               "written to %s.\r\n",
                               call_id, file),
                    str());
            }
        }
        if (!commented && !wiper)
            log_format(LOG_APP, 5, "Mailbox: No message for the written file %s", file);
        return;
    }
    // Owner, Call-ID and type are read now because the row may be gone after the mail hook below;
    // the final notice still needs them.
    int owner = str_to_int(get(messages, row, "user"));
    str call_id = get(messages, row, "callid");
    str type = get(messages, row, "type");
    // Set without writing the row; each type branch below ends with a call that does write it.
    set_cell(messages, row, "avail", str_true, false, false);
    if (str_equals_cstr(get(messages, row, "when"), "send")) {
        // Cleared before mailing, so the same message is not mailed again for this mark.
        set_cell(messages, row, "when", str(), true, true);
        if (voicemail_hooks.email_voicemail) voicemail_hooks.email_voicemail(row);
        update_mwi_state(owner);
    }
    bool exists = row_exists(messages, row);
    if (exists && str_equals_cstr(type, "rec")) {
        // A call recording does not count as a new message, and it is mailed only when
        // send_recording is "true".
        set_cell(messages, row, "new", str_false, false, false);
        set_cell(messages, row, "duration",
                 str_from_int(seconds_since(get(messages, row, "start"))), true, true);
        if (str_equals_cstr(read_setting("send_recording"), "true")) {
            if (voicemail_hooks.email_voicemail) voicemail_hooks.email_voicemail(row);
            update_mwi_state(owner);
        }
    } else if (exists && str_equals_cstr(type, "msg")) {
        set_cell(messages, row, "duration",
                 str_from_int(seconds_since(get(messages, row, "start"))), true, true);
    } else if (exists && str_equals_cstr(type, "fax")) {
        write_row(messages, row, true);
        if (voicemail_hooks.email_fax) voicemail_hooks.email_fax(str_to_int(message), row);
    } else if (exists && str_equals_cstr(type, "page")) {
        set_cell(messages, row, "duration",
                 str_from_int(seconds_since(get(messages, row, "start"))), false, false);
        set_cell(messages, row, "new", str("to_be_played"), true, true);
        if (call_neighbours.play_pending_page) call_neighbours.play_pending_page(owner);
        // Pages leave here, so the web service gets no notice about them.
        return;
    } else if (exists) {
        write_row(messages, row, true);
    }
    send_mailbox_file(get_account_domain(owner), call_id, file, str("mailbox"));
}

// --- Cell-phone announcements ---

namespace {

// An entry exists while an account has a round planned or running. The count is the number of
// further rounds after the coming one.
struct cell_delivery {
    int repetitions = 0;
    timeout timer;
};

// References to entries of a std::map stay valid when others are added, so a round can keep its
// entry while it starts calls.
std::map<int, cell_delivery>& deliveries() {
    static std::map<int, cell_delivery> map;
    return map;
}

void forget(int account) {
    auto it = deliveries().find(account);
    if (it == deliveries().end()) return;
    // The timer lives inside the entry, so it must be stopped before the entry is erased.
    clear(it->second.timer);
    deliveries().erase(it);
}

void arm(cell_delivery& d, int account, int seconds) {
    // Only the account number is passed on, so the timer's round looks up its entry again.
    callback(d.timer, ctrl_scheduler, time_ns_from_seconds(seconds < 0 ? 0 : seconds),
             callback_argument(deliver_to_cell_phone, account));
}

}  // namespace

void start_cell_phone_delivery(int account) {
    str when = get_account_setting(account, str("cell_mwi"));
    if (str_equals_cstr(when, "true")) {
        deliver_to_cell_phone(account);
    } else if (str_is_number(when) && !deliveries().count(account)) {
        cell_delivery& d = deliveries()[account];
        // Three repetitions make four rounds: with "120" and the user free, calls start after 120,
        // 180, 240 and 300 seconds, as long as a new message remains.
        d.repetitions = 3;
        arm(d, account, str_to_int(when));
    }
}

void deliver_to_cell_phone(int account) {
    row_id_set numbers = select_rows(cells, str("user"), str_from_int(account));
    // Checked in every round, so hearing the messages or removing the numbers ends the series.
    if (numbers.empty() ||
        find_row(messages, str("user"), str_from_int(account), str("new"), str_true) == 0) {
        forget(account);
        return;
    }
    // For a setting of "true" this creates the entry with 0 repetitions, so a free user gets a
    // single round.
    cell_delivery& d = deliveries()[account];
    int domain = get_account_domain(account);
    if (find_row(legs, str("ext"), str_from_int(account)) != 0) {
        call_log(domain, LOG_APP, 5,
                 "User %s is busy at the moment, re-try delivering message to cell phone after "
                 "60 seconds",
                 get_account_user(account));
        // A busy round refills the count, so the series cannot run out during a call. It drops to
        // 2 below, which leaves three rounds once the user is free.
        d.repetitions = 3;
    } else {
        str caller = get_account_name_addr(account, str());
        int ring = str_to_int(read_setting("cellphone_timeout"));
        // Each number gets its own call object in the same round, without waiting for another to
        // answer.
        for (int32_t row : numbers) {
            str number = get(cells, row, "number");
            uri target;
            uri_from_destination(target, number, domain);
            int32_t call = new_row(cobjs, false);
            set_cell(cobjs, call, "id", random_token(16), false, false);
            set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
            set_cell(cobjs, call, "from", caller, false, false);
            set_cell(cobjs, call, "to", str("<") + uri_print(target) + str(">"), false, false);
            set_cell(cobjs, call, "iu", str_from_int(account), false, false);
            set_cell(cobjs, call, "type", str("caller"), true, false);
            new_call_request request;
            request.entry = new_call_entry::mwi;
            request.account = account;
            // A cellphone_timeout of zero or less is replaced by 20.
            request.number = ring > 0 ? ring : 20;
            request.text = number;
            hand_call_to_handler(call, request);
        }
    }
    if (d.repetitions >= 1) {
        d.repetitions--;
        // Later rounds come 60 seconds apart, whatever the first delay was.
        arm(d, account, 60);
    } else {
        forget(account);
    }
}

// Counts accounts with a series, not the calls in progress.
int pending_cell_deliveries() {
    return int(deliveries().size());
}

void clear_cell_deliveries() {
    for (auto& [account, d] : deliveries())
        clear(d.timer);
    // Emptied only after all timers are stopped, since they are part of the entries.
    deliveries().clear();
}
