// Call rating: the rates of a trunk by destination prefix and direction,
// the credit of an account (else of its domain) tested and charged, and
// the advice-of-charge body sent during a call. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The `rates` row of the trunk for the number (brought to global form in
// the trunk's domain): the longest matching prefix of the direction
// (1: outgoing, else incoming), lowest row first, else the trunk's "*"
// row of either direction; 0 when none.
int32_t rate_lookup(int trunk, int direction, const str& number);
bool trunk_has_rates(int trunk);
void delete_rates(int trunk);
// The price plus the up-front charge of the rate (the price alone without
// one); false when either is no amount.
bool rate_first_charge(str& out, int32_t rate);

// Whether the account may spend the amount: true without any credit (the
// account's and its domain's both empty), else whether the credit that
// applies covers it. A credit or amount that is no amount covers nothing.
bool has_credit(int account, const str& amount);
// Takes the amount from the credit that applies and stores the row at
// once; credits may fall below zero. Nothing without a credit, and nothing
// (logged) when the result would be no amount.
void charge_account(int account, const str& amount);

// The AOC-D document: the running total in the currency, as a subtotal.
str aoc_d_body(const str& amount, const str& currency);
