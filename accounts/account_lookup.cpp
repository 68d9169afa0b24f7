// In-memory account, domain and alias model behind the lookups. The control
// half uses it under ctrl_run_mutex.
#include "accounts/account_lookup.h"

#include <map>
#include <utility>

namespace {

std::map<str, int, str_less_fn>& aliases() {
    static std::map<str, int, str_less_fn> map;
    return map;
}
std::map<std::pair<int, str>, str>& account_cells() {
    static std::map<std::pair<int, str>, str> map;
    return map;
}
std::map<int, int>& account_domains() {
    static std::map<int, int> map;
    return map;
}
std::map<std::pair<int, str>, str>& domain_cells() {
    static std::map<std::pair<int, str>, str> map;
    return map;
}

}  // namespace

int find_domain(const str& name) {
    if (str_is_empty(name)) return 0;
    auto found = aliases().find(str_lower(name));
    if (found == aliases().end()) found = aliases().find(str("localhost"));
    return found == aliases().end() ? 0 : found->second;
}

str get_account_setting(int account_id, const str& column) {
    auto found = account_cells().find({account_id, column});
    return found == account_cells().end() ? str() : found->second;
}

int get_account_domain(int account_id) {
    if (account_id == 0) return 0;
    auto found = account_domains().find(account_id);
    return found == account_domains().end() ? 0 : found->second;
}

str get_domain_setting(int domain_id, const str& column) {
    auto found = domain_cells().find({domain_id, column});
    return found == domain_cells().end() ? str() : found->second;
}

void set_domain_alias(const str& name, int domain_id) {
    aliases()[str_lower(name)] = domain_id;
}

void set_account_setting(int account_id, const str& column, const str& value) {
    account_cells()[{account_id, column}] = value;
}

void set_account_domain(int account_id, int domain_id) {
    account_domains()[account_id] = domain_id;
}

void set_domain_setting(int domain_id, const str& column, const str& value) {
    domain_cells()[{domain_id, column}] = value;
}

void clear_account_lookup() {
    aliases().clear();
    account_cells().clear();
    account_domains().clear();
    domain_cells().clear();
}
