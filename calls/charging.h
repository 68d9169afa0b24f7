// Charging of rated calls, period by period: the running cost on the charged
// leg, the debit of the account's (or its domain's) credit, the period and
// low-credit prompts, the advice of charge to the caller's phone, and the end
// of a call whose credit runs out; with the arithmetic on amounts of money
// kept as decimal text. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Amounts: an optional minus sign, an integer part, optionally a point and a
// fraction; the integer part is signed, the fraction is never negative
// ("-2.75" stands for -1.25). Results keep the longer operand's fraction
// length; nothing is rounded. An empty operand of a sum gives the other.
str add_amounts(const str& a, const str& b);
str subtract_amounts(const str& a, const str& b);

// The account's `credit`, else its domain's; true when both are empty (no
// limit) or the credit less the amount is not negative.
bool has_account_credit(int account, const str& amount);
// Takes the amount from the credit that applies (the account's, else the
// domain's); nothing without a credit. The changed row is stored.
void debit_account_credit(int account, const str& amount);

// The AOC-D document: the running total in the currency, as a subtotal.
str format_aoc_d_body(const str& amount, const str& currency);

// One charging period of the call (see the charge columns of `legs`).
// leg: the leg whose columns apply (another leg of the call when it has no
// period); dialog: the caller's dialog id, which gets the next tick's
// timer, the prompts and the advice of charge; connect: the up-front amount
// still to take, or empty; first: the tick that starts charging (no period
// prompt); debit: whether the credit is debited. A period of 0 or less, or
// none that is a number, counts as 60 seconds. On a debited call the cost
// stored in the leg equals what was taken from the credit.
void charge_tick(int32_t call, int32_t leg, const str& dialog, const str& connect, bool first,
                 bool debit);
