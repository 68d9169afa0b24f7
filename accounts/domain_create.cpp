// Domain creation with its defaults and names, the replacement of a
// domain's names, and new dial plans.
#include "accounts/domain_create.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/random.h"
#include "link/control/writers_system.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The default star codes, in the order they are set.
const char* const star_codes[][2] = {
    {"code_callcell", "*00"},    {"code_c1", "*51"},           {"code_c2", "*52"},
    {"code_conf", "*53"},        {"code_cm", "*54"},           {"code_ob", "*55"},
    {"code_roomcleaned", "*57"}, {"code_play_recs", "*58"},    {"code_connect", "*601"},
    {"code_seize", "*602"},      {"code_unseize", "*603"},     {"code_readvm", "*604"},
    {"code_credit", "*61"},      {"code_wakeup", "*62"},       {"code_trace", "*63"},
    {"code_agent_login", "*64"}, {"code_agent_logout", "*65"}, {"code_redial", "*66"},
    {"code_bcide", "*67"},       {"code_bcidd", "*68"},        {"code_return", "*69"},
    {"code_cfr", "*70"},         {"code_cfae", "*71"},         {"code_cfad", "*72"},
    {"code_cfbe", "*73"},        {"code_cfbd", "*74"},         {"code_cfne", "*75"},
    {"code_cfnd", "*76"},        {"code_transfer", "*77"},     {"code_dnde", "*78"},
    {"code_dndd", "*79"},        {"code_cfaa", "*80"},         {"code_barge", "*81"},
    {"code_teach", "*82"},       {"code_listen", "*83"},       {"code_cleanup", "*84"},
    {"code_park", "*85"},        {"code_retrieve", "*86"},     {"code_pickup", "*87"},
    {"code_banoe", "*88"},       {"code_banod", "*89"},        {"code_intercom", "*90"},
    {"code_white", "*91"},       {"code_black", "*92"},        {"code_vme", "*95"},
    {"code_vmd", "*96"},         {"code_govm", "*97"},         {"code_rec", "*98"},
    {"code_clrvm", "*99"},
};

bool is_lower_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_domain_name(const str& name) {
    int n = str_length(name);
    if (n == 0 || !is_lower_or_digit(str_char_at(name, 0))) return false;
    for (int i = 1; i < n; i++) {
        unsigned char c = str_char_at(name, i), before = str_char_at(name, i - 1);
        if (c == '.') {
            if (before == '.' || before == '-') return false;
        } else if (c == '-') {
            if (before == '.' || i == n - 1) return false;
        } else if (!is_lower_or_digit(c)) {
            return false;
        }
    }
    return true;
}

bool is_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
}

bool is_valid_object_name(const str& name) {
    if (str_is_empty(name)) return false;
    for (int i = 0; i < str_length(name); i++)
        if (!is_name_char(str_char_at(name, i))) return false;
    return true;
}

str create_domain(const str_list& names) {
    if (names.empty()) return str("empty");
    for (const str& n : names)
        if (!is_valid_domain_name(str_lower(n))) return str("name");
    for (const str& n : names)
        if (find_domain_exact(n) != 0) return str("exists");
    int32_t id = new_row(domains, false);
    if (id == 0) return str("empty");
    set_default_star_codes(id);
    set_cell(domains, id, "prov_user", str("admin"), false, false);
    set_cell(domains, id, "prov_pass", make_random_password(), false, false);
    set_cell(domains, id, "prov_pin", make_random_digits(), false, false);
    set_cell(domains, id, "cfn_timeout", str("10"), false, false);
    set_cell(domains, id, "mb_timeout", str("20"), false, false);
    set_cell(domains, id, "mb_pinsize", str("4"), false, false);
    set_cell(domains, id, "mb_prefix", str("8"), false, false);
    set_cell(domains, id, "mb_size", str("20"), true, false);
    set_cell(domains, id, "name", str_lower(names.front()), true, false);
    for (const str& n : names) {
        int32_t alias = new_row(domain_alias, false);
        set_cell(domain_alias, alias, "domain", str_from_int(id), false, false);
        set_cell(domain_alias, alias, "name", str_lower(n), true, false);
    }
    ctrl_post_replicate_domains();
    hooks.add_default_button_profiles(id);
    return str("ok");
}

void set_default_star_codes(int domain_id) {
    for (const auto& code : star_codes)
        set_cell(domains, domain_id, code[0], str(code[1]), false, false);
    set_cell(domains, domain_id, "code_callcell", str(star_codes[0][1]), true, false);
}

bool is_domain_name_free(int domain_id, const str& name) {
    int32_t row = find_row(domain_alias, str("name"), name);
    return row == 0 || str_to_int(get(domain_alias, row, "domain")) == domain_id;
}

str set_domain_aliases(int domain_id, const str_list& names) {
    if (names.empty()) return str("empty");
    for (const str& n : names) {
        str lower = str_lower(n);
        if (!is_valid_domain_name(lower) || !is_domain_name_free(domain_id, lower))
            return str("invalid");
    }
    str domain = str_from_int(domain_id);
    delete_rows(domain_alias, str("domain"), domain);
    for (const str& n : names) {
        int32_t alias = new_row(domain_alias, false);
        set_cell(domain_alias, alias, "domain", domain, false, false);
        set_cell(domain_alias, alias, "name", str_lower(n), true, false);
    }
    set_cell(domains, domain_id, "name", str_lower(names.front()), true, false);
    // The server half routes by the aliases: it gets the new list at once.
    ctrl_post_replicate_domains();
    return str("ok");
}

void add_dial_plan(form_session& session, const str& name) {
    remove_session_variable(session, "dom_exists");
    remove_session_variable(session, "dom_name");
    str stripped = str_trim(name, str_whitespace);
    if (!is_valid_object_name(stripped)) {
        set_session_variable(session, "dom_name", str_true);
        set_session_variable(session, "name", stripped);
        return;
    }
    str domain = session_variable(session, "domain");
    if (!row_exists(domains, str_to_int(domain))) {
        log_format(LOG_CONFIG, 3, "Dial plan %s not added: no domain %s", stripped, domain);
        return;
    }
    if (find_row(dial_plan, str("domain"), domain, str("name"), stripped) != 0) {
        set_session_variable(session, "dom_exists", str_true);
        set_session_variable(session, "name", stripped);
        return;
    }
    int32_t plan = new_row(dial_plan, false);
    set_cell(dial_plan, plan, "domain", domain, false, false);
    set_cell(dial_plan, plan, "name", stripped, true, false);
    remove_session_variable(session, "name");
}
