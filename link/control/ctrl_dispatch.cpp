// The control half's dispatcher: one envelope, one Body, one message, looked
// up by local name in the table of the 31 control-bound elements.
#include "link/control/ctrl_dispatch.h"

#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "link/common/link_message.h"
#include "link/control/handlers_dialog.h"
#include "link/control/handlers_registrar.h"
#include "link/control/handlers_system.h"
#include "link/control/handlers_wrtc.h"
#include "link/control_queue.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

struct ctrl_dispatch_row {
    const char* element;
    ctrl_soap_handler handler;
};

ctrl_dispatch_row ctrl_dispatch_table[] = {
    {"RegisterRequest", ctrl_on_register_request},
    {"RRU", ctrl_on_rru},
    {"GetRegisterPolicy", ctrl_on_get_register_policy},
    {"RegisterExpires", ctrl_on_register_expires},
    {"GetDialogPolicy", ctrl_on_get_dialog_policy},
    {"GetDialogState", ctrl_on_get_dialog_state},
    {"DialogResponse", ctrl_on_dialog_response},
    {"DialogHangup", ctrl_on_dialog_hangup},
    {"DialogRefer", ctrl_on_dialog_refer},
    {"DialogRec", ctrl_on_dialog_rec},
    {"CMC", ctrl_on_cmc},
    {"DialogHold", ctrl_on_dialog_hold},
    {"DialogTimoutReport", ctrl_on_dialog_timeout},
    {"DialogDTMF", ctrl_on_dialog_dtmf},
    {"DialogEND", ctrl_on_dialog_end},
    {"DialogEOF", ctrl_on_dialog_eof},
    {"RtpSendCodec", ctrl_on_rtp_send_codec},
    {"TrunkStatus", ctrl_on_trunk_status},
    {"AdminEmail", ctrl_on_admin_email},
    {"UpdateCID", ctrl_on_update_cid},
    {"FileWritten", ctrl_on_file_written},
    {"BlackListAdr", ctrl_on_black_list_adr},
    {"Message", ctrl_on_message},
    {"DNSResponse", ctrl_on_dns_response},
    {"ReportRejectedCertificate", ctrl_on_rejected_certificate},
    {"MessageReceipt", ctrl_on_message_receipt},
    {"SipRequest", ctrl_on_sip_request},
    {"SipResponse", ctrl_on_sip_response},
    {"DtlsInput", ctrl_on_dtls_input},
    {"CSeqSet", ctrl_on_cseq_set},
    {"CSeqDelete", ctrl_on_cseq_delete},
};

}  // namespace

void set_ctrl_soap_handler(const char* element, ctrl_soap_handler handler) {
    for (ctrl_dispatch_row& row : ctrl_dispatch_table)
        if (strcmp(row.element, element) == 0) row.handler = handler;
}

void ctrl_dispatch_soap(const str& text) {
    mutex_must_own(ctrl_run_mutex, "ctrl_dispatch_soap", 1);
    link_message m;
    read_link_message(m, text, link_reader::control);
    if (m.status == link_text::empty) return;
    if (m.status == link_text::not_envelope) {
        if (log_enabled(LOG_SOAP, 5))
            log_add_message(LOG_SOAP, 5, 0, str("SOAP: Unrecognized type, expect envelope"), text);
        return;
    }
    if (m.element_count == 0) return;
    for (const ctrl_dispatch_row& row : ctrl_dispatch_table) {
        if (!link_name_is(m, row.element)) continue;
        if (row.handler)
            row.handler(m);
        else
            log_format(LOG_SOAP, 3, "link: no handler for %s", link_name(m));
        return;
    }
    log_format(LOG_SOAP, 9, "SOAP: Unknown message %s", link_name(m));
}

str leg_dialog_id(int32_t leg) {
    str id = get(legs, leg, "id");
    return str_is_empty(id) ? get(legs, leg, "cid") : id;
}

int32_t find_leg_by_dialog_id(const str& identifier) {
    if (str_is_empty(identifier)) return 0;
    if (int32_t leg = first_where(legs, str("id"), identifier)) return leg;
    if (str_is_number(identifier)) return 0;
    if (int32_t leg = first_where(legs, str("cid"), identifier, str("id"), str_empty)) return leg;
    return first_where(legs, str("cid"), identifier);
}
