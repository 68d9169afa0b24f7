// The figures, table rows and invoice lines of a monthly bill.
#include "calls/billing/bill_figures.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "calls/billing/domain_billing.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Turns one domain's stored month into a bill. The call rows are grouped by rate name and reduced
// by their included units, then the item prices and quantities are filled in, prorated and
// corrected. The result sits in a monthly_bill that the table and invoice renderers only read, so
// compute_monthly_bill has to run before either of them. Amounts, prices and item quantities are
// millionths, while the units of a call category are plain whole counts.
const micro_amount one = 1000000;
const char* const item_keys[bill_item_count] = {"fixed", "ext",  "extm",  "extr",  "extc",
                                                "acd",   "conf", "parm1", "parm2", "parm3"};
// Indexes into item_keys and into the bill's items, so the order has to match item_keys. The loops
// from ext to conf and from parm1 on also rely on these ranges staying contiguous.
enum { fixed, ext, extm, extr, extc, acd, conf, parm1 };

// Has to give the same form as the y cell that record_billed_call writes: March 2024 is "202403".
// With another form neither the bill nor the deletion would find the rows.
str month_key(int year, int month) {
    return str_format("%04d%02d", year, month);
}

// A count in a cell: digits only, else 0.
int64_t read_count(const str& text) {
    str digits = str_trim(text, str(" \t"));
    int64_t value = 0;
    // Eighteen digits stay below 10 to the 18th, which fits int64_t, so the multiplication cannot
    // overflow. An empty cell skips the loop and reads as 0.
    for (int i = 0; i < str_length(digits) && i < 18; i++) {
        unsigned char c = str_char_at(digits, i);
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// a + b; a stays, logged, when the sum lies outside the range.
void add_to(micro_amount& a, micro_amount b) {
    // The builtin stores a wrapped value even when it reports an overflow, so the sum goes to a
    // local first and a changes only on success.
    micro_amount sum;
    if (!__builtin_add_overflow(a, b, &sum)) {
        a = sum;
        return;
    }
    if (log_enabled(LOG_BILL, 3))
        log_add_message(
            LOG_BILL, 3, 0,
            str_format("Amount refused (out of range): %s %s", format_amount(a), format_amount(b)),
            str_empty);
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 and 2024 are leap years, 2100 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[(month - 1) % 12];
}

// The price of a unit price text: the part before its currency.
micro_amount unit_price_of(const str& unit_price) {
    // "0.05 EUR" is cut to "0.05" and gives 50000. With the currency left on, parse_amount would
    // return 0.
    return parse_amount(str_field(unit_price, 0, ' '));
}

void read_categories(int domain_id, int year, int month, monthly_bill& bill) {
    struct line {
        time_ms start;
        int32_t row;
        str text;
    };
    std::vector<line> lines;
    const str key = month_key(year, month);
    // The query narrows by domain only; the month is compared row by row.
    for (int32_t row : select_rows(billcdr, str("d"), str_from_int(domain_id))) {
        if (!str_equals(get(billcdr, row, "y"), key)) continue;
        str rate = get(billcdr, row, "t");
        str unit_price = get(billcdr, row, "r");
        // made is true only for the first row of a rate name. Its unit price becomes the reference
        // that the following rows are compared with.
        auto [it, made] = bill.categories.try_emplace(rate);
        billing_category& c = it->second;
        if (made) c.unit_price = unit_price;
        c.units += read_count(get(billcdr, row, "m"));
        add_to(c.amount, parse_amount(get(billcdr, row, "c")));
        // Once cleared, the price stays empty: a later non-empty price differs from the empty one,
        // and an empty price meets the second test. Rows priced A, B, A therefore end without a
        // unit price.
        if (!str_equals(c.unit_price, unit_price) || str_is_empty(unit_price)) c.unit_price = str();
        lines.push_back({time_ms_parse(get(billcdr, row, "s")), row, get(billcdr, row, "l")});
    }
    // By start; of records of the same millisecond the later row first.
    std::sort(lines.begin(), lines.end(), [](const line& a, const line& b) {
        // Row numbers differ, so this is a strict total order and the attachment comes out the
        // same each time, although std::sort is not stable.
        return a.start != b.start ? a.start < b.start : a.row > b.row;
    });
    for (const line& l : lines) {
        str_append(bill.csv, l.text);
        str_append_char(bill.csv, '\n');
    }
}

// A rate named "name/units" includes that many units a month at its own
// price, "name/units/worth" that many units worth that much. Use below
// what is included bills nothing rather than a credit.
void take_included_units(billing_category& c, const str& rate) {
    // For "gold/100/5", 130 units costing 6.50 become 30 units costing 1.50. For "gold/100" at
    // "0.05 EUR" the worth is 100 times 0.05, also 5, with the same result.
    str units = str_field(rate, 1, '/');
    if (str_is_empty(units)) return;
    c.units -= str_to_int(units);
    str worth = str_field(rate, 2, '/');
    // Starts at 0 because multiply_amounts leaves its result alone when the product is out of
    // range; nothing is then taken off the amount.
    micro_amount included = 0;
    if (!str_is_empty(worth))
        included = parse_amount(worth);
    else
        multiply_amounts(unit_price_of(c.unit_price), parse_amount(units), included);
    micro_amount rest;
    if (__builtin_sub_overflow(c.amount, included, &rest)) rest = 0;
    c.amount = rest;
    // Units and amount are floored separately, since a stated worth need not match the units: 20
    // units used of 100 included gives -80, billed as 0.
    if (c.units < 0) c.units = 0;
    if (c.amount < 0) c.amount = 0;
}

// value times by divided by per, truncated, kept within the range.
int64_t scaled(int64_t value, int64_t by, int64_t per) {
    // The 128-bit product holds any two 64-bit factors, so only the quotient needs limiting. per
    // must not be 0: callers pass a sample count tested above 0 or the length of a month.
    __int128 exact = __int128(value) * by / per;
    return exact > INT64_MAX ? INT64_MAX : exact < INT64_MIN ? INT64_MIN : int64_t(exact);
}

str decimal(int64_t value) {
    return str(std::to_string(value).c_str());
}

}  // namespace

// Expects a fresh bill: categories and the csv text are added to, not reset, so filling the same
// bill twice would count its calls twice.
void compute_monthly_bill(int domain_id, int32_t data_row, int32_t config_row, int year, int month,
                          monthly_bill& bill) {
    read_categories(domain_id, year, month, bill);
    // Runs after all rows are read, because the included units apply to the month's sum of a rate
    // and not to each call.
    for (auto& [rate, c] : bill.categories)
        take_included_units(c, rate);

    for (int i = 0; i < bill_item_count; i++) {
        bill_item& item = bill.items[i];
        item.key = item_keys[i];
        // Configuration cells are named by a letter and the item key: ext has its price in "pext",
        // its name in "iext" and its description in "dext".
        item.price = parse_amount(get(billcfg, config_row, str_format("p%S", item_keys[i])));
        item.name = get(billcfg, config_row, str_format("i%S", item_keys[i]));
        item.description = get(billcfg, config_row, str_format("d%S", item_keys[i]));
    }
    bill.call_item = get(billcfg, config_row, "iminutes");

    // Averages per sampled day of the month, in millionths.
    int64_t samples = data_row ? str_to_int(get(billdata, data_row, "read")) : 0;
    // The divisor is the number of samples, not the days of the month: a sum of 45 over 30 samples
    // gives 1500000, which is 1.5. Without samples the quantity is 0 and no division takes place.
    for (int i = ext; i <= conf; i++) {
        int64_t sum = read_count(get(billdata, data_row, item_keys[i]));
        bill.items[i].quantity = samples > 0 ? scaled(sum, one, samples) : 0;
    }
    // The parameter items count what the domain's columns say, in units.
    for (int i = parm1; i < bill_item_count; i++)
        bill.items[i].quantity = parse_amount(get(domains, domain_id, item_keys[i]));

    // A domain billed from within the month pays its share of the month.
    str start = get(domains, domain_id, "billing_start");
    if (str_to_int(str_field(start, 0, '-')) == year &&
        str_to_int(str_field(start, 1, '-')) == month) {
        int days = days_in_month(year, month);
        int first_day = std::clamp(str_to_int(str_field(start, 2, '-')), 1, days);
        // The start day itself is paid: from the 16th of a 30-day month 15 days remain, so
        // quantities are halved.
        int64_t remaining = days - first_day + 1;
        for (int i = ext; i < bill_item_count; i++)
            bill.items[i].quantity = scaled(bill.items[i].quantity, remaining, days);
    }
    // Set after the proration, whose loop starts at ext, so the fixed item is charged in full even
    // in the first month.
    bill.items[fixed].quantity = one;

    // With a price for the special uses, ext counts the other extensions
    // (class extensions are billed as both).
    if (bill.items[extm].price || bill.items[extr].price || bill.items[extc].price) {
        micro_amount q = bill.items[ext].quantity + bill.items[extc].quantity -
                         bill.items[extr].quantity - bill.items[extm].quantity;
        bill.items[ext].quantity = q < 0 ? 0 : q;
    }
}

str bill_table_rows(const monthly_bill& bill, micro_amount& total) {
    const char* row_format =
        "<tr><td>%m</td><td>%m</td><td style=\"text-align:right\">%m</td>"
        "<td style=\"text-align:right\">%m</td><td style=\"text-align:right\">%m</td></tr>\n";
    str rows;
    total = 0;
    for (const bill_item& item : bill.items) {
        if (!item.price) continue;
        micro_amount line;
        // A refused product drops the row together with its share of the total. A quantity of 0
        // still gets a row, with a line total of 0.
        if (!multiply_amounts(item.price, item.quantity, line)) continue;
        str_append(rows,
                   str_format(row_format, item.name, item.description, format_amount(item.price),
                              format_amount(item.quantity), format_amount(line)));
        add_to(total, line);
    }
    for (const auto& [rate, c] : bill.categories) {
        // A rate used up by its included units gets no row.
        if (!c.amount) continue;
        str_append(rows, str_format(row_format, bill.call_item, str_field(rate, 0, '/'),
                                    str_field(c.unit_price, 0, ' '), decimal(c.units),
                                    format_amount(c.amount)));
        add_to(total, c.amount);
    }
    return rows;
}

str bill_invoice_lines(const monthly_bill& bill, const str& currency) {
    str out = str_format("    <currency_code>%m</currency_code>\n    <lines>\n", currency);
    for (const bill_item& item : bill.items) {
        // Stricter than the table: items with quantity 0, or without a name or description, are
        // left out here.
        if (!item.price || !item.quantity || str_is_empty(item.name) ||
            str_is_empty(item.description))
            continue;
        str_append(out, str_format("      <line>\n"
                                   "        <name>%m</name>\n"
                                   "        <description>%m</description>\n"
                                   "        <unit_cost>%m</unit_cost>\n"
                                   "        <quantity>%m</quantity>\n"
                                   "      </line>\n",
                                   item.name, item.description, format_amount(item.price),
                                   format_amount(item.quantity)));
    }
    for (const auto& [rate, c] : bill.categories) {
        if (!c.amount) continue;
        str price = str_field(c.unit_price, 0, ' ');
        // Without a common unit price no single price times the units gives the amount, so the
        // line carries the whole amount as its cost with quantity 1.
        bool per_unit = !str_is_empty(price);
        str_append(out, str_format("      <line>\n"
                                   "        <name>%m</name>\n"
                                   "        <description>%m</description>\n"
                                   "        <unit_cost>%m</unit_cost>\n"
                                   "        <quantity>%s</quantity>\n"
                                   "      </line>\n",
                                   bill.call_item, str_field(rate, 0, '/'),
                                   per_unit ? price : format_amount(c.amount),
                                   per_unit ? decimal(c.units) : str("1")));
    }
    return out + str("    </lines>\n");
}

// Rows must match both domain and month, so calls of other months stay. A bill computed afterwards
// finds no calls, so this belongs after compute_monthly_bill.
void delete_billed_calls(int domain_id, int year, int month) {
    delete_rows(billcdr, str("d"), str_from_int(domain_id), str("y"), month_key(year, month));
}
