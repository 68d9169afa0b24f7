// The page commands of calls: the live calls and the call history of the
// system or of the connection's domain, the diagnostic dump of the call
// objects, the calls and figures of an agent group, and an account's
// scheduled conferences. A session below the system administrators sees
// its own domain only.
#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/call_lists.h"
#include "calls/expired_legs.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// Word 1 asks for the connection's domain; a session that is no system
// administrator's gets nothing else.
bool domain_only(const ssi_call& call) {
    return !str_is_empty(call.word(1)) || !call.is_admin();
}

// The agent group of the page's account when it lies in the connection's
// domain: an extension's "queue", or the group itself; 0 otherwise.
int page_agent_group(ssi_call& call, bool from_extension) {
    int account = str_to_int(call.lookup(str("id")));
    int group = 0;
    if (from_extension && is_extension(account))
        group = str_to_int(call.lookup(str("queue")));
    else if (is_acd(account))
        group = account;
    if (group <= 0 || !is_acd(group)) return 0;
    if (get_account_domain(group) != call.c.domain_id) {
        ssi_log(call, 4, "Page %s: agent group %d is not of the session's domain", call.page,
                group);
        return 0;
    }
    return group;
}

}  // namespace

const char* const call_command_names[] = {"call_list",   "call_objects",  "call_history",
                                          "queue_list",  "queue_history", "queue_agents",
                                          "conf_status", nullptr};

bool run_call_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "call_list")) {
        call.write(call_list_rows(domain_only(call), call.c.domain_id, call.page));
    } else if (is(name, "call_objects")) {
        if (!call.is_admin()) return false;
        call.write(list_call_objects_html());
    } else if (is(name, "call_history")) {
        call.write(call_history_rows(domain_only(call), call.c.domain_id, cdr_list_limit()));
    } else if (is(name, "queue_list")) {
        str connected = translate_for_session(call.c, call.page, call.word(1));
        str ringing = translate_for_session(call.c, call.page, call.word(2));
        str waiting = translate_for_session(call.c, call.page, call.word(3));
        int group = page_agent_group(call, true);
        if (group != 0 && page_hooks.acd_call_rows_html)
            call.write(page_hooks.acd_call_rows_html(call.c.domain_id, group, call.page, connected,
                                                     ringing, waiting, false));
    } else if (is(name, "queue_history")) {
        int group = page_agent_group(call, false);
        if (group != 0 && page_hooks.acd_report_html)
            call.write(page_hooks.acd_report_html(group, cdr_list_limit()));
    } else if (is(name, "queue_agents")) {
        int group = page_agent_group(call, false);
        if (group != 0 && page_hooks.acd_queue_report)
            page_hooks.acd_queue_report(group, call.session);
    } else if (is(name, "conf_status")) {
        int account = call.c.account_id;
        if (account != 0 && get_account_domain(account) == call.c.domain_id)
            call.write(conference_schedule_rows(call.c.domain_id, account));
    } else {
        return false;
    }
    return true;
}
