// Binding MACs to accounts.
#include "provisioning/mac_binding.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "calls/registration_list.h"
#include "net/ip_address.h"
#include "provisioning/prov_hooks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

prov_hook_table prov_hooks;

namespace {

const time_ns window_push = time_ns_from_seconds(300);

// Per account: the window end that this side last wrote and the address of
// the window's first fetch. A window the web actions opened anew (another
// end text) starts over. At most one entry per extension; cleared whole
// past the bound.
struct window_owner {
    str written;
    ip_adr address;
};
std::map<int, window_owner> window_owners;
const size_t max_window_owners = 65536;

void log_both(int domain, int level, const str& message) {
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, str_empty);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, str_empty);
}

bool window_admits(int account, const adr_port& peer, time_ns now) {
    str open = get_account_setting(account, str("pnp_open"));
    if (str_is_empty(open) || time_ns_from_hex(open) < now) {
        log_format(LOG_PROV, 7, "Provisioning window of %s is closed", get_account_user(account));
        return false;
    }
    auto found = window_owners.find(account);
    if (found != window_owners.end() && str_equals(found->second.written, open)) {
        if (!str_equals(found->second.address, peer.ip)) {
            log_format(LOG_PROV, 5, "Provisioning window of %s not pushed by %s: it belongs to %s",
                       get_account_user(account), print_ip_adr(peer.ip, true),
                       print_ip_adr(found->second.address, true));
            return false;
        }
    }
    str next = time_ns_to_hex(now + window_push);
    set_account_setting(account, str("pnp_open"), next);
    if (window_owners.size() >= max_window_owners) window_owners.clear();
    window_owners[account] = {next, peer.ip};
    return true;
}

// The domain's extensions whose mac is the mark, ordered by user name.
std::map<str, int, str_less_fn> marked_extensions(int domain, const char* mark) {
    std::map<str, int, str_less_fn> out;
    for (int32_t id : select_rows(users, str("domain"), str_from_int(domain))) {
        if (!is_extension(id)) continue;
        if (str_equals_cstr(get_account_setting(id, str("mac")), mark)) out[get_account_user(id)] = id;
    }
    return out;
}

void bind_permanently(int account, const str& mac) {
    log_both(get_account_domain(account), 3,
             str_format("TFTP: Bound (permanent) %s to %s", mac, get_account_uri(account, 0)));
    log_extension_change(account, str(), str(), str_format("Extension bound to %s", mac));
    set_account_setting(account, str("mac"), mac);
}

}  // namespace

bool is_mac_text(const str& mac) {
    if (str_length(mac) != 12) return false;
    for (int i = 0; i < 12; i++) {
        unsigned char c = str_char_at(mac, i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::vector<int> bind_mac_at(int domain, const str& mac, const adr_port& peer, bool session,
                             bool authenticated, int only_domain, time_ns now) {
    std::vector<int> result;
    if (str_is_empty(mac)) return result;
    row_id_set rows = select_rows(macs, str("adr"), mac);
    if (!rows.empty()) {
        std::map<str, int, str_less_fn> taken;
        for (int32_t row : rows) {
            int account = str_to_int(get(macs, row, "user"));
            if (account == 0) continue;
            if (only_domain != 0 && get_account_domain(account) != only_domain) continue;
            if (session || window_admits(account, peer, now)) taken[get_account_user(account)] = account;
        }
        for (const auto& [user, account] : taken)
            result.push_back(account);
        return result;
    }
    // The marks hand extensions out only to a device that is what it
    // claims: one that logged in, or one the DHCP listener saw here.
    if (!is_mac_text(mac)) return result;
    bool seen = prov_hooks.dhcp_saw_device && prov_hooks.dhcp_saw_device(str_upper(mac), peer.ip);
    if (!authenticated && !seen) return result;
    auto all = marked_extensions(domain, "$");
    if (!all.empty()) {
        for (const auto& [user, account] : all) {
            result.push_back(account);
            bind_permanently(account, mac);
        }
        return result;
    }
    auto first = marked_extensions(domain, "*");
    if (!first.empty()) {
        int account = first.begin()->second;
        result.push_back(account);
        bind_permanently(account, mac);
        return result;
    }
    for (const auto& [user, account] : marked_extensions(domain, "?")) {
        if (get_valid_registrations(account, str()).empty()) continue;
        result.push_back(account);
        log_both(get_account_domain(account), 2,
                 str_format("TFTP: Bound (temporarily) %s to %d", mac, account));
        break;
    }
    return result;
}

std::vector<int> bind_mac(int domain, const str& mac, const adr_port& peer, bool session,
                          bool authenticated, int only_domain) {
    return bind_mac_at(domain, mac, peer, session, authenticated, only_domain, time_ns_now());
}
