// Presence NOTIFY bodies and presence lists.
#include "calls/presence_bodies.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/pattern.h"
#include "base/text_utils.h"
#include "calls/registrar_decisions.h"
#include "calls/state_pushes.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str party(const char* role, const str& uri_text, const str& display, bool on_hold) {
    if (str_is_empty(uri_text)) return str_empty;
    return str_format("<%S>%s</%S>", role, format_dialog_identity(uri_text, display, on_hold),
                      role);
}

str trim_note(const str& note) {
    return str_trim(note, str(" \t\r\n"));
}

}  // namespace

str wrap_dialog_info(int version, const str& entity, const str& elements) {
    return str_format(
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
        "version=\"%d\" state=\"full\" entity=\"%s\">%s</dialog-info>\r\n",
        version, entity, elements);
}

str format_dialog_identity(const str& uri_text, const str& display, bool on_hold) {
    sip_address address(uri_text);
    str uri = xml_escape(uri_print(sip_address_uri(address)));
    // RFC 4235 names the display attribute "display-name".
    str identity = str_format("<identity display-name=\"%m\">%s</identity>", display, uri);
    if (on_hold)
        return identity + str_format(
                              "<target uri=\"%s\"><param pname=\"sip.rendering\" "
                              "pval=\"no\"/></target>",
                              uri);
    return identity + str_format("<target uri=\"%s\"/>", uri);
}

str build_dialog_element(const dialog_item& item, const str& state) {
    str out = str("<dialog id=");
    str_append(out, xml_quote(item.leg ? str_from_int(item.leg) : str("dummy")));
    if (!str_is_empty(item.call_id)) str_append(out, str(" call-id=") + xml_quote(item.call_id));
    if (!str_is_empty(item.direction))
        str_append(out, str(" direction=") + xml_quote(item.direction));
    str_append(out, str_format("><state>%S</state>",
                               str_equals_cstr(state, "alerting") ? "early" : "confirmed"));
    bool hold = str_equals_cstr(state, "onhold");
    // The local party comes first, as RFC 4235 orders them; for a recipient
    // the caller is the remote one.
    if (str_equals_cstr(item.direction, "recipient")) {
        str_append(out, party("local", item.to_uri, item.to_display, hold));
        str_append(out, party("remote", item.from_uri, item.from_display, hold));
    } else {
        str_append(out, party("local", item.from_uri, item.from_display, hold));
        str_append(out, party("remote", item.to_uri, item.to_display, hold));
    }
    str_append(out, str("</dialog>"));
    return out;
}

str format_dialog_element(const dialog_item& item, int) {
    if (str_equals_cstr(item.state, "on")) return build_dialog_element(item, str("connected"));
    if (str_equals_cstr(item.state, "hold") || str_equals_cstr(item.state, "park"))
        return build_dialog_element(item, str("onhold"));
    if (!str_equals_cstr(item.state, "pickup")) return str_empty;
    int serving = str_to_int(get(cobjs, item.call, "ia"));
    if (!serving) serving = str_to_int(get(cobjs, item.call, "iu"));
    str local = get_account_uri(serving, 0);
    str id = xml_quote(item.call_id);
    return str_format(
        "<dialog id=%s call-id=%s direction=\"recipient\"><state>early</state><local><identity "
        "display-name=\"%m\">%m</identity><target uri=\"%m\"/></local><remote><identity "
        "display-name=\"%m\">%m</identity><target uri=\"%m\"/></remote></dialog>\r\n",
        id, id, item.to_display, local, local, item.from_display, item.from_uri, item.from_uri);
}

str format_presence_document(int account, const presence_state& items, int domain) {
    str note;
    for (const dialog_item& item : items)
        str_append(note, str_format(" %s/%s", format_caller_display(item.from_uri, domain, str()),
                                    format_caller_display(item.to_uri, domain, str())));
    if (is_extension(account) && str_equals_cstr(get_account_setting(account, str("dnd")), "true"))
        str_append(note, str(" (DND)"));
    // The tuple and person ids are XML ids: unique and not starting with a
    // digit (RFC 3863, RFC 4479).
    return str_format(
        "<?xml version='1.0' encoding='UTF-8'?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
        "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
        "xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' "
        "entity='%s'><tuple id='t%d'><status><basic>open</basic></status></tuple><dm:person "
        "id='p%d'><rpid:activities><rpid:unknown/></rpid:activities><dm:note>%m</dm:note>"
        "</dm:person></presence>",
        get_account_uri(account, 0), account, account, trim_note(note));
}

str format_account_state(int account) {
    return str_format("<account-state name=\"%m\">\r\n%s</account-state>\r\n",
                      get_account_user(account), format_extension_state(account, false));
}

void get_presence_list(int domain, int account, presence_list& out, const str& column) {
    str_list patterns = split_to_list(get_account_setting(account, column), ' ');
    if (patterns.empty()) return;
    for (int candidate : select_active_accounts(str("domain"), str_from_int(domain))) {
        if (candidate == account || !str_equals_cstr(get(users, candidate, "type"), "extensions"))
            continue;
        str user = get_account_user(candidate);
        bool named = false;
        for (const str& p : patterns)
            if (pattern_match(user, p)) {
                named = true;
                break;
            }
        if (named && may_watch_dialog(candidate, account)) out[user] = candidate;
    }
}

void add_presence_list_index(int listed, int32_t registration, const str& event) {
    int32_t row = new_row(regidx, false);
    set_cell(regidx, row, "user", str_from_int(listed), false, false);
    set_cell(regidx, row, "reg", str_from_int(registration), false, false);
    set_cell(regidx, row, "event", event, false, false);
}

void send_presence_list_notify(int account, int32_t registration) {
    delete_rows(regidx, str("reg"), str_from_int(registration));
    presence_list listed;
    get_presence_list(get_account_domain(account), account, listed, str("presence"));
    str uri = get_account_uri(account, 0);
    str body = str_format(
        "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <%s>\r\nContent-Type: "
        "application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n<?xml version=\"1.0\" "
        "encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"%s\" "
        "version=\"1\" fullState=\"true\">",
        uri, uri);
    for (const auto& [user, id] : listed) {
        add_presence_list_index(id, registration, str("presence"));
        str_append(body, str_format("<resource uri=\"%s\"><name>%m</name></resource>",
                                    get_account_uri(id, 0), get_account_display_name(id)));
    }
    str_append(body, str("</list>\r\n--break--\r\n"));
    if (!hooks.send_account_notify) return;
    hooks.send_account_notify(
        account, registration, str("presence"),
        str_format("multipart/related;type=\"application/rlmi+xml\"; start=\"<%s>\"; "
                   "boundary=\"break\"",
                   uri),
        body);
}
