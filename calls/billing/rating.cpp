// Rates of the trunks, credits of accounts and domains, advice of charge.
#include "calls/billing/rating.h"

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "calls/billing/amounts.h"
#include "calls/number_forms.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void log_rate(const char* format, const str& number) {
    if (log_enabled(LOG_BILL, 7))
        log_add_message(LOG_BILL, 7, 0, str_format(format, number), str_empty);
}

// The credit that applies to the account and the row that holds it; an
// empty credit when neither has one.
str applicable_credit(int account, table*& where, int32_t& row) {
    where = &users;
    row = account;
    str credit = get(users, account, "credit");
    if (!str_is_empty(credit)) return credit;
    where = &domains;
    row = get_account_domain(account);
    return get(domains, row, "credit");
}

}  // namespace

int32_t rate_lookup(int trunk, int direction, const str& number) {
    str global = to_global_number(str_to_int(get(trunks, trunk, "domain")), number);
    str trunk_id = str_from_int(trunk);
    str dir = direction == 1 ? str() : str("i");
    for (int n = str_length(global); n >= 1; n--) {
        int32_t row = first_where(rates, str("prefix"), str_left(global, n), str("trunk"), trunk_id,
                                  str("dir"), dir);
        if (row) {
            log_rate("Found rate for destination %s", global);
            return row;
        }
    }
    int32_t row = first_where(rates, str("prefix"), str("*"), str("trunk"), trunk_id);
    if (row) {
        log_rate("Found wildcard rate for destination %s", global);
        return row;
    }
    log_rate("Found no rate for destination %s", global);
    return 0;
}

bool trunk_has_rates(int trunk) {
    return first_where(rates, str("trunk"), str_from_int(trunk)) != 0;
}

void delete_rates(int trunk) {
    delete_rows(rates, str("trunk"), str_from_int(trunk));
}

bool rate_first_charge(str& out, int32_t rate) {
    return add_amounts(out, get(rates, rate, "price"), get(rates, rate, "upfront"));
}

bool has_credit(int account, const str& amount) {
    table* where;
    int32_t row;
    str credit = applicable_credit(account, where, row);
    if (str_is_empty(credit)) return true;
    micro_amount have, need;
    int digits;
    if (!parse_amount(credit, have, digits) ||
        !parse_amount(str_is_empty(amount) ? str("0") : amount, need, digits)) {
        if (log_enabled(LOG_BILL, 3))
            log_add_message(LOG_BILL, 3, 0,
                            str_format("Credit %s of account %s cannot pay %s", credit,
                                       get_account_user(account), amount),
                            str_empty);
        return false;
    }
    return have >= need;
}

void charge_account(int account, const str& amount) {
    table* where;
    int32_t row;
    str credit = applicable_credit(account, where, row);
    if (str_is_empty(credit) || !row) return;
    str rest;
    if (!subtract_amounts(rest, credit, amount)) return;
    set_cell(*where, row, "credit", rest, true, false);
}

str aoc_d_body(const str& amount, const str& currency) {
    return str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<aoc><aoc-d><charging-info>subtotal</charging-info><recorded-charges>"
        "<recorded-currency-units><currency-id>%s</currency-id>"
        "<currency-amount>%s</currency-amount></recorded-currency-units></recorded-charges>"
        "<billing-id>normal-charging</billing-id></aoc-d></aoc>",
        currency, amount);
}
