// The figures of a domain's monthly bill: the items with their prices and
// averaged quantities, the call charges by rate name with their included
// units, the billed calls as the attachment's lines, and the bill's table
// rows and invoice lines made from them. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "calls/billing/amounts.h"

// One item of the configuration: fixed, ext, extm, extr, extc, acd, conf,
// parm1, parm2, parm3, in this order.
struct bill_item {
    const char* key = "";
    micro_amount price = 0;
    micro_amount quantity = 0;  // in millionths of a unit, like amounts
    str name, description;      // as configured; the report expands them
};
const int bill_item_count = 10;

// The call charges of one rate name in the month.
struct billing_category {
    int64_t units = 0;
    micro_amount amount = 0;
    str unit_price;  // the rows' unit price text while they all agree, else empty
};
// By rate name, byte by byte.
typedef std::map<str, billing_category, str_less_fn> billing_categories;

struct monthly_bill {
    bill_item items[bill_item_count];
    billing_categories categories;
    str csv;        // the billed calls' lines by start time
    str call_item;  // the name of every call-charge line, as configured
};

// Reads the domain's billed calls of the month and its usage row (0 when
// none) with the configuration row into the bill: prices, averaged and
// prorated quantities, call charges less their included units.
void compute_monthly_bill(int domain_id, int32_t data_row, int32_t config_row, int year, int month,
                          monthly_bill& bill);
// The HTML table rows of the bill (name, description, unit price, quantity,
// line total) and their total.
str bill_table_rows(const monthly_bill& bill, micro_amount& total);
// The currency code and the lines of the invoice request.
str bill_invoice_lines(const monthly_bill& bill, const str& currency);
// Deletes the domain's billed calls of the month.
void delete_billed_calls(int domain_id, int year, int month);
