// The invoicing service client: client.list, client.create and
// invoice.create requests for a billing job and the job's status as the
// answers come.
#include "calls/billing/invoicing.h"

#include <string>

#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Takes a billing job through a chain of web requests: find the client by e-mail address, create
// it if there is none, then send the invoice. The only record of the position in this chain is the
// status cell of the billjob row, which on_invoicing_response reads to tell which answer it has
// got. The status therefore has to be set before the matching request goes out, including "lookup"
// for the first one. An accepted invoice deletes the job, while an error answer, or a missing id
// after a create or invoice request, leaves it as "failed".
const char* const request_head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The service takes the token as the user name and ignores the password,
// for which its documentation uses "X".
const char* const token_password = "X";

void log_bill(int level, const str& text, const str& extra) {
    if (log_enabled(LOG_BILL, level)) log_add_message(LOG_BILL, level, 0, text, extra);
}

str decimal(int64_t value) {
    return str(std::to_string(value).c_str());
}

// Leading blanks, then digits read as a number; 0 for anything else or a
// number too long for an id.
int64_t read_id(const str& text) {
    str digits = str_trim(text, str(" \t\r\n"));
    int n = str_length(digits);
    // Eighteen digits fit int64_t. A longer text is refused whole instead of cut, since a
    // shortened id would name another client or invoice.
    if (n == 0 || n > 18) return 0;
    int64_t value = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(digits, i);
        // One foreign character voids the whole text: "12a" gives 0, which callers testing for an
        // id above 0 take as none.
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The content of the answer's root element when it is "response".
bool response_content(const str& body, str& content) {
    xml_node root(body, 1);
    // content is written only on success, so a caller has to test the result before using it.
    if (!str_equals_cstr(root.name, "response")) return false;
    content = root.content;
    return true;
}

// Calls f with each child element of the content, in order.
template <class F>
void each_child(const str& content, F f) {
    // Works on a copy, because xml_take_element removes the element it returns; the loop ends when
    // nothing is left.
    str rest = content;
    while (!str_is_empty(rest)) {
        str piece = str_trim_left(xml_take_element(rest), str(" \t\r\n"));
        xml_node child(piece, 0);
        // Pieces without an element name are passed over, so f only sees real elements.
        if (!str_is_empty(child.name)) f(child);
    }
}

int64_t direct_child_id(const str& body, const char* name) {
    str content;
    if (!response_content(body, content)) return 0;
    int64_t id = 0;
    each_child(content, [&](const xml_node& child) {
        // Only children directly below the root are compared. If the element occurs twice, the
        // last one counts.
        if (str_equals_cstr(child.name, name)) id = read_id(xml_text(child));
    });
    return id;
}

void set_status(int32_t job, const char* status) {
    set_cell(billjob, job, "status", str(status), true, false);
}

// The invoice request for the client; the job waits for its answer.
void send_invoice(int32_t job, int domain, int64_t client) {
    // The job's invoice cell has to hold the currency and line elements by now; they are placed in
    // the request as they are.
    str request = make_invoice_request(domain, job, get(billjob, job, "invoice"), client);
    set_cell(billjob, job, "clientid", decimal(client), false, false);
    // Has to precede the sending: under the old status the answer would be read as one about a
    // client.
    set_status(job, "invoice");
    send_invoicing_request(job, request);
}

// A token sent over plain http can be read on the way: said once per
// address.
void warn_if_plain(const str& url) {
    // Lives across calls and holds the address last reported, so the requests of one job do not
    // repeat the warning and a changed setting is reported anew.
    static str warned;
    if (!str_equals_nocase_cstr(str_left(url, 7), "http://") || str_equals(url, warned)) return;
    warned = url;
    log_bill(
        2,
        str_format("Freshbooks address %s is plain http: token and invoices go unencrypted", url),
        str_empty);
}

}  // namespace

str make_client_list_request(const str& email) {
    return str(request_head) +
           str_format("<request method=\"client.list\">\n<email>%m</email>\n</request>\n", email);
}

str make_client_create_request(const str& email, const str& first_name, const str& last_name,
                               const str& organization) {
    return str(request_head) + str_format(
                                   "<request method=\"client.create\">\n"
                                   "  <client>\n"
                                   "    <first_name>%m</first_name>\n"
                                   "    <last_name>%m</last_name>\n"
                                   "    <organization>%m</organization>\n"
                                   "    <email>%m</email>\n"
                                   "  </client>\n"
                                   "</request>\n",
                                   first_name, last_name, organization, email);
}

str make_invoice_request(int domain_id, int32_t job, const str& lines, int64_t client_id) {
    // Today in the domain's time zone, which can differ from the server's date around midnight.
    // Both the invoice number and the invoice date use it.
    local_time today =
        get_localtime3(uint32_t(time_ms_now() / 1000), get_domain_timezone(domain_id));
    str counter = get(domains, domain_id, "billing_number");
    // Without a number of its own the domain is identified in the invoice number by its client id.
    if (str_is_empty(counter)) counter = decimal(client_id);
    str number = make_invoice_number(today.year, today.month, today.day, counter,
                                     str_to_int(get(billjob, job, "year")),
                                     str_to_int(get(billjob, job, "month")));
    str discount;
    str discount_text = get(domains, domain_id, "billing_discount");
    int percent = str_to_int(discount_text);
    // Only a whole number from 1 to 100 produces the element: "15" does, while "0", "120" or other
    // text leaves it out of the request.
    if (str_is_number(discount_text) && percent >= 1 && percent <= 100)
        discount = str_format("    <discount>%d</discount>\n", percent);
    // The date is the first of the month in which the request is made, not of the billed month:
    // March billed on 2 April is dated 1 April. The billed month shows only in the number.
    return str(request_head) + str("<request method=\"invoice.create\">\n  <invoice>\n") +
           str_format("    <client_id>%s</client_id>\n", decimal(client_id)) +
           str_format("    <number>%m</number>\n", number) +
           str_format("    <date>%04d-%02d-01</date>\n", today.year, today.month) + discount +
           lines + str("  </invoice>\n</request>\n");
}

str make_invoice_number(int today_year, int today_month, int today_day, const str& counter,
                        int billed_year, int billed_month) {
    // Every pattern letter stands for one character of its value. For March 2025 and the counter
    // 57, "jjjj-mm-ccc" gives "2025-03-57".
    str pattern = read_setting("fresh_invoice_number");
    // Drawn once per number, so a run of r takes successive digits of one value.
    str random = str_format("%06d", int(random_range(0, 1000000)));
    // Case matters: J, Y, M and d come from today, j, y and m from the billed month. These letters
    // are replaced wherever they occur, so fixed text in the pattern cannot contain them, and a
    // letter added here is taken from it as well.
    struct {
        char letter;
        str text;
    } sources[] = {
        {'J', str_format("%04d", today_year)},
        {'Y', str_format("%02d", today_year % 100)},
        {'M', str_format("%02d", today_month)},
        {'d', str_format("%02d", today_day)},
        {'j', str_format("%04d", billed_year)},
        {'y', str_format("%02d", billed_year % 100)},
        {'m', str_format("%02d", billed_month)},
        {'c', counter},
        {'r', random},
    };
    str out;
    unsigned char previous = ' ';
    int run = 0;
    for (int i = 0; i < str_length(pattern); i++) {
        unsigned char c = str_char_at(pattern, i);
        // Position within a run of equal characters, used as the index into the value. A run
        // starts again at 0 after any other character, so "mm-mm" writes the month twice.
        run = c == previous ? run + 1 : 0;
        previous = c;
        bool letter = false;
        for (const auto& s : sources) {
            if (s.letter != char(c)) continue;
            letter = true;
            // A run longer than the value adds nothing more, and a shorter one takes only the
            // leading characters: "JJ" in 2025 gives "20".
            if (run < str_length(s.text)) str_append_char(out, str_char_at(s.text, run));
        }
        // Other characters are copied whatever the run, so "--" stays two dashes.
        if (!letter) str_append_char(out, c);
    }
    return str_trim(out, str(" \t\r\n"));
}

void send_invoicing_request(int32_t job, const str& request) {
    // Read for each request, so a changed address or token applies from the next step of a running
    // job.
    str url = read_setting("fresh_url");
    warn_if_plain(url);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    // HTTP Basic authentication expects user and password joined by a colon and encoded as base64.
    str credentials = read_setting("fresh_token") + str(":") + str(token_password);
    str headers = str_format("Authorization: Basic %s\r\n", base64_encode(credentials, 0));
    // Logs the request body only; the token travels in the headers and does not get into this
    // line.
    log_bill(7, str("Sending to Freshbooks"), request);
    // The job's row number travels as the context text and is how on_invoicing_response finds the
    // job again.
    start_web_request(0, str_from_int(job), scheme, address, path, str("POST"), request, headers,
                      on_invoicing_response, 15000, 15000);
}

void on_invoicing_response(const str& context, const str&, const str&, int code, const str& body,
                           const http_header_list&) {
    if (!str_is_number(context)) return;
    int32_t job = str_to_int(context);
    // The row can be gone by the time the answer arrives, so it is looked up again instead of
    // relied on.
    if (job <= 0 || !row_exists(billjob, job)) return;
    int domain = str_to_int(get(billjob, job, "domain"));
    str email = get(domains, domain, "billing_email");
    str status = get(billjob, job, "status");
    bool lookup = str_equals_cstr(status, "lookup");
    bool create = str_equals_cstr(status, "create");
    bool invoice = str_equals_cstr(status, "invoice");
    // An answer for a job that is no longer waiting (set back meanwhile)
    // changes nothing.
    if ((!lookup && !create && !invoice) || code < 200) return;
    // Redirects count as failures too. "failed" is not a waiting status, so a further answer for
    // the job is ignored.
    if (code >= 300) {
        set_status(job, "failed");
        log_bill(3,
                 invoice ? str_format("Freshbooks returned %d for the invoice of %s", code, email)
                         : str_format("Freshbooks returned %d client %s", code, email),
                 body);
        return;
    }
    if (lookup) {
        log_bill(7, str("Received from Freshbooks"), body);
        int64_t client = parse_client_list_response(body);
        // An existing client is used as found; the names and organization of the domain are sent
        // only when a client is created.
        if (client > 0) return send_invoice(job, domain, client);
        // Set before the request for the same reason as in send_invoice: the next answer is judged
        // by it.
        set_status(job, "create");
        send_invoicing_request(
            job, make_client_create_request(email, get(domains, domain, "billing_firstname"),
                                            get(domains, domain, "billing_lastname"),
                                            get(domains, domain, "billing_organization")));
        return;
    }
    if (create) {
        int64_t client = parse_client_create_response(body);
        // Unlike the lookup, a missing id ends the job here, as there is no further way to get a
        // client.
        if (client <= 0) {
            set_status(job, "failed");
            log_bill(3, str_format("Could not create freshbooks client %s", email), body);
            return;
        }
        log_bill(7, str("Received from Freshbooks"), body);
        return send_invoice(job, domain, client);
    }
    int64_t invoice_id = parse_invoice_create_response(body);
    if (invoice_id <= 0) {
        set_status(job, "failed");
        log_bill(3, str_format("Could not create freshbooks invoice for %s", email), body);
        return;
    }
    // Success has no status of its own: the job ends by losing its row. The e-mail address was
    // read before, so the log line below does not need the row.
    delete_row(billjob, job);
    log_bill(7, str("Received from Freshbooks"), body);
    log_bill(3, str_format("Created invoice %s for %s", decimal(invoice_id), email), str_empty);
}

int64_t parse_client_list_response(const str& body) {
    str content;
    if (!response_content(body, content)) return 0;
    int64_t id = 0;
    // Follows response, clients, client, client_id, and ignores other elements on each level.
    each_child(content, [&](const xml_node& clients) {
        if (!str_equals_cstr(clients.name, "clients")) return;
        each_child(clients.content, [&](const xml_node& client) {
            if (!str_equals_cstr(client.name, "client")) return;
            each_child(client.content, [&](const xml_node& field) {
                // With several clients in the list the last one's id remains: 7 followed by 12
                // gives 12. An empty list leaves 0, which makes on_invoicing_response create a
                // client.
                if (str_equals_cstr(field.name, "client_id")) id = read_id(xml_text(field));
            });
        });
    });
    return id;
}

// Here the id stands directly below the root, not nested in a list as in the client.list answer.
int64_t parse_client_create_response(const str& body) {
    return direct_child_id(body, "client_id");
}

int64_t parse_invoice_create_response(const str& body) {
    return direct_child_id(body, "invoice_id");
}
