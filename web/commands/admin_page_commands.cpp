// The commands of the music-on-hold, address-book, dial-plan, trunk-edit and
// provisioning pages: their lists, the forms loaded into session variables,
// the text exports for the pages' scripts, and the page values (buttons, the
// account's picture, links back into the pages). Every id a page names is
// checked against the connection's domain before anything of its row is
// written; a refused id writes nothing and is logged.
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/languages.h"
#include "accounts/pages/address_book_lists.h"
#include "accounts/pages/dial_plan_lists.h"
#include "accounts/pages/moh_lists.h"
#include "accounts/pages/page_helpers.h"
#include "accounts/pages/trunk_lists.h"
#include "accounts/trunk_record.h"
#include "accounts/trunk_text.h"
#include "base/escape.h"
#include "base/format.h"
#include "calls/click_to_dial.h"
#include "crypto/md5.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "store/settings_registry.h"
#include "web/actions/form_post.h"
#include "web/actions/recording_control.h"
#include "web/commands/command_hooks.h"
#include "web/server/web_sessions.h"
#include "web/commands/page_commands.h"
#include "web/commands/row_access.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

str request_argument(const ssi_call& call, const char* name) {
    auto it = call.c.request_arguments.find(str(name));
    return it == call.c.request_arguments.end() ? str_empty : it->second;
}

int session_number(const ssi_call& call, const char* variable) {
    return str_to_int(call.lookup(str(variable)));
}

// The account whose books the page shows: the logged-in account, else the
// administrator's chosen one (session variable "id") when it is of a domain
// the session reaches. 0 for none or a refused one.
int page_account(ssi_call& call) {
    if (call.c.account_id != 0) return call.c.account_id;
    int account = session_number(call, "id");
    if (account == 0) return 0;
    if (!may_access_domain_of(call, get_account_domain(account))) {
        ssi_log(call, 4, "Page %s: account %d is not of the session's domain", call.page, account);
        return 0;
    }
    return account;
}

void write_address_list(ssi_call& call) {
    const str& name = call.name;
    address_list_view view;
    view.domain_id = call.c.domain_id;
    view.search = call.lookup(str("search"));
    view.limit = session_number(call, "maxlen");
    view.link_page = call.word(1);
    bool personal = is(name, "padrbook_list") || is(name, "syncedcontacts_list");
    if (!is(name, "adrbook_list")) view.account_id = page_account(call);
    if (personal && view.account_id == 0) return;
    view.domain_book = !personal;
    dial_link_maker link = [](int account, const str& number) {
        return make_click_to_dial_link(account, number);
    };
    call.write(is(name, "syncedcontacts_list") ? render_synced_contacts(view, link)
                                               : render_address_book(view, link));
}

// A trunk of the connection's domain named by the variable's value; 0 and
// a log line for another domain's.
int domain_trunk(ssi_call& call, const str& variable) {
    str value = call.lookup(variable);
    int trunk = str_to_int(value);
    if (trunk <= 0 || !row_exists(domains, call.c.domain_id)) return 0;
    if (row_in_domain(trunks, trunk, call.c.domain_id)) return trunk;
    ssi_log(call, 4, "Page %s: trunk %s is not of the session's domain", call.page, value);
    return 0;
}

bool run_trunk_edit_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "load_trunk")) {
        form_session f = account_form_session(call.session);
        load_trunk_form(f, call.lookup(call.word(1)));
        take_form_variables(call.session, f);
    } else if (is(name, "trunk_txt")) {
        int trunk = domain_trunk(call, str("trunk"));
        if (trunk != 0) call.write(escape_script_string(export_trunk_text(trunk)));
    } else if (is(name, "trunk_link_list")) {
        call.write(format_trunk_link_rows(call.c.domain_id, url_decode_form(call.word(1))));
    } else if (is(name, "trunk_domain") || is(name, "trunk_name") || is(name, "trunk_line")) {
        int trunk = domain_trunk(call, str("trunk"));
        if (trunk == 0) return true;
        if (is(name, "trunk_domain"))
            call.write(xml_escape(get(trunks, trunk, "domain")));
        else if (is(name, "trunk_name"))
            call.write(str_from_int(trunk));
        else
            call.write(str_substr(md5_hex(get(trunks, trunk, "uuid")), 0, 8));
    } else {
        return false;
    }
    return true;
}

dial_plan_labels entry_form_labels(ssi_call& call) {
    dial_plan_labels labels;
    labels.deny = translate_for_session(call.c, call.page, call.word(1));
    labels.extension = translate_for_session(call.c, call.page, call.word(2));
    labels.other = translate_for_session(call.c, call.page, call.word(3));
    labels.loop = translate_for_session(call.c, call.page, call.word(4));
    str language = get_domain_web_language(call.c.domain_id);
    labels.disabled = translate(str(), str("disabled"), language);
    labels.enabled = translate(str(), str("enabled"), language);
    return labels;
}

// The dial plan of the session variable, when it is of the connection's
// domain (system administrators: of any); 0 and a log line otherwise.
int session_dial_plan(ssi_call& call, const str& variable) {
    str value = call.lookup(variable);
    int plan = str_to_int(value);
    if (plan <= 0 || !row_exists(dial_plan, plan)) return 0;
    if (str_to_int(get(dial_plan, plan, "domain")) == call.c.domain_id) return plan;
    ssi_log(call, 4, "Page %s: dial plan %s is not of the session's domain", call.page, value);
    return 0;
}

bool run_dial_plan_command(ssi_call& call) {
    const str& name = call.name;
    int domain = call.c.domain_id;
    if (is(name, "dial_plan_list")) {
        call.write(format_dial_plan_rows(domain, call.word(1)));
    } else if (is(name, "dial_plan_link_list")) {
        call.write(format_dial_plan_link_rows(domain, url_decode_form(call.word(1))));
    } else if (is(name, "dial_plan_show")) {
        int plan = session_dial_plan(call, str("dialplan"));
        bool named = !str_is_empty(call.lookup(str("dialplan")));
        if (domain != 0 && (plan != 0 || !named))
            call.write(format_dial_plan_entry_form(domain, plan, entry_form_labels(call), call.page));
    } else if (is(name, "dial_plan_txt")) {
        int plan = session_dial_plan(call, str("dialplan"));
        if (plan != 0) call.write(export_dial_plan_text(domain, plan));
    } else if (is(name, "load_dialplan")) {
        int plan = session_dial_plan(call, call.word(1));
        call.variable(str("dname")) = plan ? get(dial_plan, plan, "name") : str_empty;
        call.variable(str("global")) = plan ? get(dial_plan, plan, "global") : str_empty;
    } else if (is(name, "button_profile_txt")) {
        str value = request_argument(call, "button");
        int profile = str_to_int(value);
        if (domain == 0 || profile <= 0) return true;
        str text = export_button_profile_text(domain, profile);
        if (row_exists(button_lists, profile) && str_is_empty(text) &&
            str_to_int(get(button_lists, profile, "domain")) != domain)
            ssi_log(call, 4, "Page %s: button profile %s is not of the session's domain",
                    call.page, value);
        call.write(text);
    } else {
        return false;
    }
    return true;
}

// A host name or address with an optional port, as a Host header should
// hold it; anything else (markup, a path, user information) is no host.
bool is_host_and_port(const str& text) {
    int n = str_length(text), i = 0;
    if (n == 0) return false;
    if (str_char_at(text, 0) == '[') {
        for (i = 1; i < n && str_char_at(text, i) != ']'; i++) {
            unsigned char c = str_char_at(text, i);
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return false;
        }
        if (i == n || i == 1) return false;
        i++;
    } else {
        for (; i < n && str_char_at(text, i) != ':'; i++) {
            unsigned char c = str_char_at(text, i);
            bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         c == '-' || c == '.';
            if (!plain) return false;
        }
        if (i == 0) return false;
    }
    if (i == n) return true;
    if (str_char_at(text, i) != ':' || n - i - 1 < 1 || n - i - 1 > 5) return false;
    for (i++; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

// The request's Host as the session keeps it; empty unless it is a host.
str session_host(const ssi_call& call) {
    str host = call.lookup(str("host"));
    return is_host_and_port(host) ? host : str();
}

// Any address outside the system picks the local address that faces
// outside; nothing is sent to it.
const char* const outside_address = "192.0.2.1";

// The address under which the domain's phones reach the system: the
// domain's name or the redirect service's host when provisioning names
// them, else the local address towards the outside through the SIP
// address replacements.
str pbx_address(int domain_id) {
    if (str_equals_cstr(read_setting("provision_domain_name"), "true")) {
        if (row_exists(domains, domain_id)) return get_domain_name(domain_id);
        str redirect = read_setting("provredirect");
        int colon = str_find(redirect, str(":"));
        str host = colon < 0 ? str() : str_from(redirect, colon + 1);
        while (str_length(host) > 0 && str_char_at(host, 0) == '/') host = str_from(host, 1);
        if (!str_is_empty(host)) return host;
    }
    ip_adr local = get_ip_adr(parse_ip_adr(str(outside_address)));
    str text = print_ip_adr(local, true);
    return page_hooks.sip_ip_replacement ? page_hooks.sip_ip_replacement(text) : text;
}

// The page's own values: a submit button, the account's picture and a link
// back into the pages with Basic authentication.
bool run_page_value_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "button")) {
        str language = call.lookup(str("lang"));
        str label = translate(str("button"), call.word(1), str_is_empty(language) ? str("en") : language);
        str out = str_format("<input type=\"submit\" class=\"cSubmit\" value=\"%s\" name=\"%s\" id=\"%s\"",
                             escape_attribute(label), escape_attribute(call.word(2)),
                             escape_attribute(call.word(2)));
        if (!str_is_empty(call.word(3)))
            str_append(out, str_format(" tabindex=\"%s\"", escape_attribute(call.word(3))));
        str script = call.word(4);
        if (!str_is_empty(script)) {
            bool called = str_char_at(script, str_length(script) - 1) == ')';
            str_append(out, str_format(called ? " onclick=\"return %s;\"" : " onclick=\"return %s();\"",
                                       escape_attribute(script)));
        }
        str_append(out, str(" />"));
        call.write(out);
    } else if (is(name, "userphoto")) {
        int account = session_number(call, "id");
        if (account == 0) return true;
        str picture = get_account_setting(account, str("picture"));
        if (str_is_empty(picture)) {
            call.write(str("<img class=\"thumbnail\" src=\"img/default_avatar.jpg\">"));
            return true;
        }
        int at = str_find(picture, str("{x-pre-http}"));
        if (at >= 0)
            picture = str_left(picture, at) + session_host(call) + str_from(picture, at + 12);
        call.write(str_format("<img class=\"thumbnail\" src=\"%s\">", escape_attribute(picture)));
    } else if (is(name, "delete_user_alias")) {
        // Rendering a page never deletes: the "delalias" action does, on a
        // POST of a session that reaches the account's domain.
    } else if (is(name, "pbx_addr")) {
        call.write(text_to_html(pbx_address(call.c.domain_id)));
    } else if (is(name, "recording")) {
        // The call state of an account the session reaches.
        int account = session_number(call, "user");
        bool allowed = call.level >= 3 ? account == call.c.account_id
                                       : may_access_domain_of(call, get_account_domain(account));
        if (account != 0 && !allowed) {
            ssi_log(call, 4, "Page %s: account %d is not of the session's domain", call.page,
                    account);
            return true;
        }
        recording_page_state(call.session.session_variables);
    } else if (is(name, "link") || is(name, "xml-link")) {
        str file = str_is_empty(call.word(1)) ? call.lookup(str("filename")) : call.word(1);
        str scheme = is(call.lookup(str("scheme")), "https://") ? str("https://") : str("http://");
        str link = str_format("%s%s/%s?auth=basic%s", scheme, session_host(call), file, call.word(2));
        call.write(is(name, "link") ? escape_attribute(link) : xml_escape(link));
    } else {
        return false;
    }
    return true;
}

// The first eight characters of a parameter's name name its phone model.
str model_prefix(const str& name) {
    return str_length(name) > 8 ? str_substr(name, 0, 8) : name;
}

// Whether pnp_parms2 shows the parameter in its mode.
bool shown_in_mode(ssi_call& call, const str& name, const str& vendor) {
    str mode = call.word(3), wanted_vendor = call.word(4), model = call.word(5);
    if (is(mode, "hidden")) return str_equals(model_prefix(name), model);
    if (is(mode, "skip")) return !str_equals(vendor, wanted_vendor);
    if (!is(mode, "pick") || !str_equals(vendor, wanted_vendor)) return false;
    if (!str_is_empty(model)) return str_equals(model_prefix(name), model);
    str prefix = model_prefix(name);
    return !is(prefix, "wexo_k21") && !is(prefix, "wexo_k22") && !is(prefix, "wexo_k26");
}

// The provisioning parameters' form rows under a heading per vendor, in
// vendor order (bytes), the rows of a vendor by id.
str format_provisioning_rows(ssi_call& call) {
    bool second = is(call.name, "pnp_parms2");
    bool hidden = second && is(call.word(3), "hidden");
    str label_class = escape_attribute(call.word(1));
    str vendor_class = escape_attribute(call.word(2));
    std::map<str, str, str_less_fn> groups;
    for (int32_t row = first(pnp_parms); row != 0; row = next_row(pnp_parms, row)) {
        if (is(get(pnp_parms, row, "active"), "false")) continue;
        str name = get(pnp_parms, row, "name"), vendor = get(pnp_parms, row, "vendor");
        if (second && !shown_in_mode(call, name, vendor)) continue;
        str field = escape_attribute(name);
        str_append(groups[vendor],
                   str_format("<tr%S><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" "
                              "type=\"text\" value=\"%s\" class=\"cText500\"%S/></td></tr>\r\n",
                              hidden ? " style=\"display: none;\"" : "", label_class,
                              text_to_html(get(pnp_parms, row, "display")), field, field,
                              escape_attribute(get(pnp_parms, row, "value")), second ? "" : " "));
    }
    str out;
    for (const auto& [vendor, rows] : groups)
        str_append(out, str_format("<tr%S><td class=\"%s\">%s</td></tr>\r\n%s",
                                   hidden ? " style=\"display: none;\"" : "", vendor_class,
                                   text_to_html(vendor), rows));
    return out;
}

}  // namespace

const char* const admin_page_command_names[] = {
    "moh_list",      "adrbook_list",        "padrbook_list",      "dadrbook_list",
    "syncedcontacts_list", "load_trunk",    "trunk_txt",          "trunk_link_list",
    "trunk_domain",  "trunk_name",          "trunk_line",         "dial_plan_list",
    "dial_plan_link_list", "dial_plan_show", "dial_plan_txt",     "load_dialplan",
    "button_profile_txt",  "pnp_parms",     "pnp_parms2",         "button",
    "userphoto",     "link",                "xml-link",           "delete_user_alias",
    "pbx_addr",      "recording",           nullptr,
};

bool run_admin_page_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "moh_list")) {
        // System administrators see every source; anyone else the domain's
        // and those of the whole system.
        str all = translate(str(), str("all"), get_system_web_language());
        call.write(format_moh_rows(call.page, call.is_admin() ? -1 : call.c.domain_id, all));
        return true;
    }
    if (is(name, "adrbook_list") || is(name, "padrbook_list") || is(name, "dadrbook_list") ||
        is(name, "syncedcontacts_list")) {
        write_address_list(call);
        return true;
    }
    if (run_page_value_command(call)) return true;
    if (is(name, "pnp_parms") || is(name, "pnp_parms2")) {
        // The parameters are the whole system's: for its administrators.
        if (!call.is_admin()) return false;
        call.write(format_provisioning_rows(call));
        return true;
    }
    // The trunk and dial-plan pages are domain administration.
    if (!call.is_domain_admin()) return false;
    return run_trunk_edit_command(call) || run_dial_plan_command(call);
}
