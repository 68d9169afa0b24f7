// Call referral over SOAP: the user's current call is handed to call
// control's REFER handling as if the user's phone had sent the REFER on its
// leg. The answer is the same empty element whatever happened.
#include "accounts/account_lookup.h"
#include "base/xml.h"
#include "calls/transfer.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// "User" and "Destination": names without prefix compared letter for
// letter, unlike the other operations; the later of equal names counts.
void read_referral(const str& content, str& user, str& destination) {
    str rest = content;
    while (!str_is_empty(rest = str_trim_left(rest, str_whitespace))) {
        xml_node node(xml_take_element(rest), 1);
        str name = xml_node_name(node);
        if (str_is_empty(name)) continue;
        int colon = str_find(name, str(":"));
        if (colon >= 0) name = str_from(name, colon + 1);
        if (str_equals_cstr(name, "User"))
            user = xml_text(node);
        else if (str_equals_cstr(name, "Destination"))
            destination = xml_text(node);
    }
}

// A user session refers only its own calls; an administrator those of the
// users of the domains it administers.
bool may_refer_for(const soap_session& s, int domain, int account) {
    if (s.level == 3) return account == soap_session_account(s);
    return soap_may_access_domain(s, domain);
}

}  // namespace

str soap_refer_call(soap_session& s, const str& content) {
    str answer = soap_answer("ReferCallResponse", str());
    str user, destination;
    read_referral(content, user, destination);
    int at = str_find(user, str("@"));
    if (at <= 0) return answer;
    int domain = soap_find_domain(str_from(user, at + 1));
    int account = domain ? find_account(domain, str_left(user, at)) : 0;
    if (account == 0 || !may_refer_for(s, domain, account)) return answer;
    int32_t leg = 0;
    for (int32_t row : select_rows(legs, str("ext"), str_from_int(account)))
        if (leg == 0 || row < leg) leg = row;
    if (leg == 0) return answer;
    refer_request r;
    r.call_id = get(legs, leg, "id");
    r.refer_to = destination;
    handle_dialog_refer(r);
    return answer;
}
