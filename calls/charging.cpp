// The charge tick of rated calls.
#include "calls/charging.h"

#include "calls/billing/amounts.h"
#include "calls/billing/rating.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void post_prompt(const str& dialog, const char* prompt) {
    ctrl_post_set_playfile(dialog, str(prompt), true, false, str());
}

// An aoc_policy of "true" forces the advice and "false" suppresses it. With any other value, unset
// included, the rate decides: the advice goes out only when field 1 of the rate, counted from 0
// and split at "/", is empty.
bool sends_advice_of_charge(const str& rate) {
    static const int slot = find_setting(str("aoc_policy"));
    str policy = ctrl_read_registry(slot);
    if (str_equals_cstr(policy, "true")) return true;
    return str_is_empty(str_field(rate, 1, '/')) && !str_equals_cstr(policy, "false");
}

// The leg whose charge columns apply: the given one when it has a period,
// else the lowest other leg of the call.
int32_t charged_leg(int32_t call, int32_t leg) {
    // The given leg wins only by having a period of its own. Another leg is returned without that
    // test, so charge_tick checks the period again; 0 means the call has no other leg.
    if (!str_is_empty(get(legs, leg, "cd"))) return leg;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
        if (other != leg) return other;
    return 0;
}

}  // namespace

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
    // The period also arms the next tick, so it must be positive here.
    if (period <= 0) period = 60;
    int account = str_to_int(get(legs, charged, "cu"));
    str price_text = get(legs, charged, "cp");
    // The cell holds amount and currency separated by a blank: "0.05 EUR" gives price "0.05" and
    // currency "EUR".
    str price = str_field(price_text, 0, ' ');
    str currency = str_field(price_text, 1, ' ');
    str rate = get(legs, charged, "rate");

    // On a debited call the first period is taken together with the
    // connect charge, so that the running cost is what the credit paid.
    bool takes_connect = first && debit && !str_is_empty(connect);
    // The connect charge is tested alone first, which gives this shortage its own log line.
    // Nothing has been debited yet, and returning here arms no further tick.
    if (takes_connect && !has_credit(account, connect)) {
        call_log(domain, LOG_APP, 5,
                 "Disconnect call because account does not have enough money left for connect "
                 "charge");
        hangup_call(call, 486, str("Busy Here"));
        return;
    }
    // With a connect charge of 0.10 and a price of 0.05, due becomes 0.15; on later ticks it stays
    // at 0.05.
    str due = price;
    // A sum that is no amount covers nothing.
    bool summed = !takes_connect || add_amounts(due, connect, price);
    // Without debit the credit is only tested, not taken, and a non-empty connect amount passes
    // without that test.
    bool covered = summed && (debit ? has_credit(account, due)
                                    : !str_is_empty(connect) || has_credit(account, price));
    if (!covered) {
        call_log(domain, LOG_APP, 5,
                 "Disconnect call because account does not have enough money left");
        hangup_call(call, 486, str("Busy Here"));
        return;
    }
    // The debit comes after every refusal above, so a call ended for lack of credit pays nothing
    // for this period.
    if (debit) charge_account(account, due);
    str cost;
    // Only the price is added, since answer_and_charge passes as connect what the answering leg's
    // "cc" already holds. If the sum fails, the stored cost stays as it was.
    if (add_amounts(cost, get(legs, charged, "cc"), price))
        set_cell(legs, charged, "cc", cost, true, false);
    call_log(domain, LOG_BILL, 8, "Set cost to %s", cost);

    // The timer takes milliseconds as text: a period of 60 becomes "60000". The debit flag travels
    // with it for the next tick.
    ctrl_post_set_dialog_timeout(dialog, str_from_int(period) + str("000"), str("tocrg"),
                                 str(debit ? "true" : "false"), true);
    // This period is already debited on a debited call, so the credit test asks whether another
    // one can be paid. "never" silences both prompts; the low-credit one needs no "always".
    if (!first) {
        str beep = get(domains, domain, "charge_beep");
        if (!str_equals_cstr(beep, "never")) {
            if (!has_credit(account, price))
                post_prompt(dialog, "$m/bi_charge3.wav");
            else if (str_equals_cstr(beep, "always"))
                post_prompt(dialog, "$m/bi_charge1.wav");
        }
    }
    // The cost is read again from the leg so that the advice includes this period.
    if (sends_advice_of_charge(rate))
        ctrl_post_send_aoc(dialog, aoc_d_body(get(legs, charged, "cc"), currency));
}
