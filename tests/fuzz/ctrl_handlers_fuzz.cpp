// The control half's real message readers and handlers: the first byte
// picks a control-bound element, the rest is its content as the server half
// could send it. Whatever the content, at most one consumer runs, never for
// an empty call identifier; UpdateCID gives a port to at most one leg that
// had none and never renames a numbered leg; and values cut from the input
// and written escaped reach the consumer byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "link/common/envelope.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/dialog_request.h"
#include "link/control/handlers_wrtc.h"
#include "link/control_queue.h"
#include "net/run_locks.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// The elements whose handlers keep no rows on disk (those are covered by
// the system handler tests).
const char* const elements[] = {
    "RegisterRequest", "RRU",        "GetRegisterPolicy", "RegisterExpires", "GetDialogPolicy",
    "GetDialogState",  "DialogResponse", "DialogHangup",  "DialogRefer",     "DialogRec",
    "CMC",             "DialogHold", "DialogTimoutReport", "DialogDTMF",     "DialogEND",
    "DialogEOF",       "RtpSendCodec", "UpdateCID",       "FileWritten",     "Message",
    "MessageReceipt",  "SipRequest", "SipResponse",       "DtlsInput",       "DNSResponse"};
const int element_count = int(sizeof elements / sizeof elements[0]);

int consumer_calls = 0;
std::vector<std::string> values;

std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

void consumed(const str& call_id, std::vector<std::string> seen) {
    consumer_calls++;
    if (str_is_empty(call_id)) abort();
    values = std::move(seen);
}

void fill_hooks() {
    ctrl_link_hook_table& k = ctrl_link_hooks;
    k.registration_request = [](const register_request_record& r) {
        consumed(r.call_id, {t(r.call_id), t(r.from), t(r.to)});
    };
    k.registration_request_update = [](const str& c, uint32_t, const str& e, const str& b) {
        consumed(c, {t(c), t(e), t(b)});
    };
    k.get_register_policy = [](const str& c, const str& f, const str& to) {
        consumed(c, {t(c), t(f), t(to)});
    };
    k.expire_registration = [](const str& c) { consumed(c, {t(c)}); };
    k.on_message_receipt = [](const str& c) { consumed(c, {t(c)}); };
    k.find_message_account = [](const str& a) { return int32_t(str_length(a) % 3); };
    k.send_instant_message = [](int32_t, int32_t, const str& b, const str&, const str&) {
        consumed(str("-"), {t(b)});
    };
    k.authorize_incoming_call = [](dialog_request& r) {
        consumed(r.call_id, {t(r.call_id), t(r.from.text), t(r.to.text)});
    };
    k.handle_incoming_call = [](dialog_request& r) {
        consumed(r.call_id, {t(r.call_id), t(r.from.text), t(r.to.text)});
    };
    k.handle_dialog_response = [](const dialog_response& r) {
        consumed(r.call_id, {t(r.call_id), t(r.method), t(r.state)});
    };
    k.handle_dialog_hangup = [](const str& c, const str& reason, const str& report) {
        consumed(c, {t(c), t(reason), t(report)});
    };
    k.handle_dialog_refer = [](const refer_request& r) {
        consumed(r.call_id, {t(r.call_id), t(r.refer_to), t(r.referred_by)});
    };
    k.handle_dialog_record = [](const str& c, const str& s) { consumed(c, {t(c), t(s)}); };
    k.set_call_cmc = [](int32_t, const str& cmc) { consumed(str("-"), {t(cmc)}); };
    k.handle_dialog_hold = [](const str& c, const str& s) { consumed(c, {t(c), t(s)}); };
    k.handle_dialog_timeout = [](const str& c, const str& a1, const str& a2) {
        consumed(c, {t(c), t(a1), t(a2)});
    };
    k.handle_dialog_dtmf = [](const str& c, char key) { consumed(c, {t(c), std::string(1, key)}); };
    k.hangup_call = [](int32_t, int, const str&) { consumed(str("-"), {}); };
    k.handle_dialog_eof = [](const str& c) { consumed(c, {t(c)}); };
    k.handle_rtp_send_codec = [](const str& c, const str& codec) {
        consumed(c, {t(c), t(codec)});
    };
    k.handle_recorded_file = [](const str& m, const str& f) { consumed(f, {t(m), t(f)}); };
    k.wrtc_sip_message = [](const wrtc_sip_event& e) { consumed(e.call_id, {t(e.text)}); };
    k.wrtc_call_facts = [](const str& call_id, str& domain, int&, str&) {
        domain = str("pbx.example.com");
        return str_equals_cstr(call_id, "w1");
    };
}

// Legs: two numbered, two waiting for their port (one Call-ID twice).
int32_t leg_rows[4];

void reset_legs() {
    const char* ids[] = {"5", "", "", "9"};
    const char* cids[] = {"a", "b", "b", "c"};
    for (int i = 0; i < 4; i++) {
        set_cell(legs, leg_rows[i], "id", str(ids[i]), false, false);
        set_cell(legs, leg_rows[i], "cid", str(cids[i]), false, false);
        set_cell(legs, leg_rows[i], "ref", str_from_int(i), false, false);
    }
}

void dispatch(const str& text) {
    mutex_lock(ctrl_run_mutex, "fuzz", 1);
    ctrl_dispatch_soap(text);
    mutex_unlock(ctrl_run_mutex, "fuzz", 2);
}

// Elements with three text children that reach the consumer unchanged.
struct three_values {
    const char* element;
    const char* children[3];
};
const three_values round_trips[] = {
    {"DialogHangup", {"Call-ID", "Reason", "Report"}},
    {"DialogTimoutReport", {"Call-ID", "Arg1", "Arg2"}},
    {"GetRegisterPolicy", {"Call-ID", "From", "To"}},
    {"RRU", {"Call-ID", "Expires", "Body"}},
    {"DialogRefer", {"Call-ID", "ReferTo", "ReferredBy"}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        register_tables();
        drop_all_rows(legs);
        for (int32_t& row : leg_rows)
            row = new_row(legs, false);
        fill_hooks();
        ready = true;
    }
    if (size == 0) return 0;
    reset_legs();
    const char* element = elements[data[0] % element_count];
    str content(data + 1, int(size) - 1);
    consumer_calls = 0;
    dispatch(soap_envelope(str("<sns:") + str(element) + str(">") + content + str("</sns:") +
                           str(element) + str(">")));
    if (consumer_calls > 1) abort();
    int given = 0;
    for (int i = 0; i < 4; i++) {
        str id = get(legs, leg_rows[i], "id");
        bool was_numbered = i == 0 || i == 3;
        if (was_numbered && !str_equals_cstr(id, i == 0 ? "5" : "9")) abort();
        if (!was_numbered && !str_is_empty(id)) given++;
    }
    if (given > 1 || (given == 1 && !str_is_empty(get(legs, leg_rows[2], "id")))) abort();
    wrtc_dtls_forget(str("w1"));

    // Three values cut from the input at 0xFF bytes, written escaped.
    const three_values& r = round_trips[data[0] % (sizeof round_trips / sizeof round_trips[0])];
    str cut[3];
    size_t at = 1;
    for (str& v : cut) {
        size_t end = at;
        while (end < size && data[end] != 0xFF)
            end++;
        if (at < size) v = str(data + at, int(end - at));
        at = end + 1;
    }
    if (str_is_empty(cut[0])) cut[0] = str("7");
    str children;
    for (int i = 0; i < 3; i++)
        append_child(children, r.children[i], cut[i]);
    consumer_calls = 0;
    dispatch(soap_envelope(message_element(r.element, children)));
    if (consumer_calls != 1) abort();
    for (int i = 0; i < 3; i++)
        if (values[size_t(i)] != t(cut[i])) abort();
    return 0;
}
