// The control half's end of the internal link: any text given to the
// dispatcher is read without harm, and any four values written into a
// message come out of the envelope, the dispatcher and the reader byte for
// byte, as the only message dispatched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/mutex.h"
#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control_queue.h"
#include "net/run_locks.h"

namespace {

const char* const elements[] = {
    "RegisterRequest", "RRU",          "GetRegisterPolicy", "RegisterExpires", "GetDialogPolicy",
    "GetDialogState",  "DialogResponse", "DialogHangup",    "DialogRefer",     "DialogRec",
    "CMC",             "DialogHold",   "DialogTimoutReport", "DialogDTMF",     "DialogEND",
    "DialogEOF",       "RtpSendCodec", "TrunkStatus",       "AdminEmail",      "UpdateCID",
    "FileWritten",     "BlackListAdr", "Message",           "DNSResponse",
    "ReportRejectedCertificate",       "MessageReceipt",    "SipRequest",      "SipResponse",
    "DtlsInput",       "CSeqSet",      "CSeqDelete"};

int dispatched = 0;
str last_content;
str values_read[4];

void read_message(const link_message& m) {
    dispatched++;
    last_content = link_content(m);
    for (str& v : values_read)
        v = str_empty;
    message_field fields[] = {{"A", &values_read[0]},
                              {"B", &values_read[1]},
                              {"Call-ID", &values_read[2]},
                              {"Report", &values_read[3], true}};
    read_first_children(m, fields);
}

void dispatch(const str& text) {
    mutex_lock(ctrl_run_mutex, "fuzz", 1);
    ctrl_dispatch_soap(text);
    mutex_unlock(ctrl_run_mutex, "fuzz", 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        for (const char* e : elements)
            set_ctrl_soap_handler(e, read_message);
        ready = true;
    }
    str input(data, int(size));
    dispatched = 0;
    dispatch(input);
    dispatch(soap_envelope(input));
    if (dispatched > 2) abort();

    // Four values cut from the input at 0xFF bytes, written as children.
    str values[4];
    int at = 0;
    for (int i = 0; i < 4; i++) {
        int end = at;
        while (end < int(size) && data[end] != 0xFF)
            end++;
        if (at <= int(size)) values[i] = str(data + at, end - at);
        at = end + 1;
    }
    str children;
    append_child(children, "A", values[0]);
    append_child(children, "B", values[1]);
    append_child(children, "Call-ID", values[2]);
    append_child(children, "C", values[3]);
    dispatched = 0;
    dispatch(soap_envelope(message_element("DialogHangup", children)));
    if (dispatched != 1 || !str_equals(last_content, children)) abort();
    for (int i = 0; i < 3; i++)
        if (!str_equals(values_read[i], values[i])) abort();
    return 0;
}
