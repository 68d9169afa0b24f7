// The charge tick of rated calls and the amounts of money it works with.
#include "calls/charging.h"

#include <string>

#include "accounts/account_lookup.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Fractions longer than this are cut: their value would not fit the
// arithmetic, and no currency has use for them.
const int max_fraction_digits = 17;

// A part of an amount read like str_to_int (leading blanks, a sign, then
// the digits up to the first other character), in 64 bits.
int64_t read_part(const str& text) {
    int len = str_length(text), i = 0;
    while (i < len && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '\t'))
        i++;
    if (i < len && str_char_at(text, i) == '+') i++;
    bool negative = false;
    if (i < len && str_char_at(text, i) == '-') {
        negative = true;
        i++;
    }
    int64_t v = 0;
    for (int digits = 0; i < len && str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9';
         i++, digits++)
        if (digits < 18) v = v * 10 + (str_char_at(text, i) - '0');
    return negative ? -v : v;
}

struct amount {
    int64_t whole;
    str fraction;
};

amount split_amount(const str& text) {
    return {read_part(str_field(text, 0, '.')), str_left(str_field(text, 1, '.'), max_fraction_digits)};
}

int64_t power_of_ten(int n) {
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The fraction text padded with zeros to n digits, as a number.
int64_t scaled_fraction(const str& fraction, int n) {
    return read_part(fraction + str_repeat('0', n - str_length(fraction)));
}

// a + sign * b, written with the longer fraction.
str combine_amounts(const str& a, const str& b, int sign) {
    amount x = split_amount(a), y = split_amount(b);
    int n = str_length(x.fraction) > str_length(y.fraction) ? str_length(x.fraction)
                                                              : str_length(y.fraction);
    int64_t whole = x.whole + sign * y.whole;
    if (n == 0) return str(std::to_string(whole).c_str());
    int64_t scale = power_of_ten(n);
    int64_t fraction = scaled_fraction(x.fraction, n) + sign * scaled_fraction(y.fraction, n);
    // The integer part is rounded down and the fraction kept non-negative.
    whole += fraction / scale;
    fraction %= scale;
    if (fraction < 0) {
        fraction += scale;
        whole -= 1;
    }
    std::string digits = std::to_string(fraction);
    digits.insert(0, size_t(n) - digits.size(), '0');
    return str((std::to_string(whole) + "." + digits).c_str());
}

// The credit that applies to the account and the table row that holds it.
str applicable_credit(int account, table*& where, int32_t& row) {
    str credit = get(users, account, "credit");
    where = &users;
    row = account;
    if (!str_is_empty(credit)) return credit;
    row = get_account_domain(account);
    where = &domains;
    return get(domains, row, "credit");
}

void post_prompt(const str& dialog, const char* prompt) {
    ctrl_post_set_playfile(dialog, str(prompt), true, false, str());
}

bool sends_advice_of_charge(const str& rate) {
    static const int slot = find_setting(str("aoc_policy"));
    str policy = ctrl_read_registry(slot);
    if (str_equals_cstr(policy, "true")) return true;
    return str_is_empty(str_field(rate, 1, '/')) && !str_equals_cstr(policy, "false");
}

// The leg whose charge columns apply: the given one when it has a period,
// else the lowest other leg of the call.
int32_t charged_leg(int32_t call, int32_t leg) {
    if (!str_is_empty(get(legs, leg, "cd"))) return leg;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
        if (other != leg) return other;
    return 0;
}

}  // namespace

str add_amounts(const str& a, const str& b) {
    if (str_is_empty(a)) return b;
    if (str_is_empty(b)) return a;
    return combine_amounts(a, b, 1);
}

str subtract_amounts(const str& a, const str& b) {
    if (str_is_empty(b)) return a;
    return combine_amounts(a, b, -1);
}

bool has_account_credit(int account, const str& amount) {
    table* where;
    int32_t row;
    str credit = applicable_credit(account, where, row);
    if (str_is_empty(credit)) return true;
    return str_char_at(subtract_amounts(credit, amount), 0) != '-';
}

void debit_account_credit(int account, const str& amount) {
    table* where;
    int32_t row;
    str credit = applicable_credit(account, where, row);
    if (str_is_empty(credit) || !row) return;
    set_cell(*where, row, "credit", subtract_amounts(credit, amount), true, false);
}

str format_aoc_d_body(const str& amount, const str& currency) {
    return str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<aoc><aoc-d><charging-info>subtotal</charging-info><recorded-charges>"
        "<recorded-currency-units><currency-id>%s</currency-id>"
        "<currency-amount>%s</currency-amount></recorded-currency-units></recorded-charges>"
        "<billing-id>normal-charging</billing-id></aoc-d></aoc>",
        currency, amount);
}

void charge_tick(int32_t call, int32_t leg, const str& dialog, const str& connect, bool first,
                 bool debit) {
    int domain = get_call_domain(call);
    call_log(domain, LOG_BILL, 8, "Port %d: Charge tick", call);
    int32_t charged = charged_leg(call, leg);
    if (!charged) {
        call_log(domain, LOG_BILL, 8, "No trunk for charge");
        return;
    }
    str period_text = get(legs, charged, "cd");
    if (str_is_empty(period_text)) {
        call_log(domain, LOG_BILL, 8, "No duration for charge");
        return;
    }
    int period = str_to_int(period_text);
    if (period <= 0) period = 60;
    int account = str_to_int(get(legs, charged, "cu"));
    str price_text = get(legs, charged, "cp");
    str price = str_field(price_text, 0, ' ');
    str currency = str_field(price_text, 1, ' ');
    str rate = get(legs, charged, "rate");

    // On a debited call the first period is taken together with the
    // connect charge, so that the running cost is what the credit paid.
    bool takes_connect = first && debit && !str_is_empty(connect);
    if (takes_connect && !has_account_credit(account, connect)) {
        call_log(domain, LOG_APP, 5,
                 "Disconnect call because account does not have enough money left for connect "
                 "charge");
        hangup_call(call, 486, str("Busy Here"));
        return;
    }
    str due = takes_connect ? add_amounts(connect, price) : price;
    bool covered = debit ? has_account_credit(account, due)
                         : !str_is_empty(connect) || has_account_credit(account, price);
    if (!covered) {
        call_log(domain, LOG_APP, 5,
                 "Disconnect call because account does not have enough money left");
        hangup_call(call, 486, str("Busy Here"));
        return;
    }
    if (debit) debit_account_credit(account, due);
    str cost = add_amounts(get(legs, charged, "cc"), price);
    set_cell(legs, charged, "cc", cost, true, false);
    call_log(domain, LOG_BILL, 8, "Set cost to %s", cost);

    ctrl_post_set_dialog_timeout(dialog, str_from_int(period) + str("000"), str("tocrg"),
                                 str(debit ? "true" : "false"), true);
    if (!first) {
        str beep = get(domains, domain, "charge_beep");
        if (!str_equals_cstr(beep, "never")) {
            if (!has_account_credit(account, price))
                post_prompt(dialog, "$m/bi_charge3.wav");
            else if (str_equals_cstr(beep, "always"))
                post_prompt(dialog, "$m/bi_charge1.wav");
        }
    }
    if (sends_advice_of_charge(rate)) ctrl_post_send_aoc(dialog, format_aoc_d_body(cost, currency));
}
