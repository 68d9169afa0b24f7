// The client of the online invoicing service (FreshBooks' XML interface):
// for a billing job the domain is looked up as a client by its billing
// e-mail address, created when the service does not know it, and the
// month's invoice is created; the answers move the job's status on.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "net/web_client.h"

str make_client_list_request(const str& email);
str make_client_create_request(const str& email, const str& first_name, const str& last_name,
                               const str& organization);
// The invoice of the job's month for the client, with the lines the
// monthly report stored; dated and numbered by today in the domain's zone.
str make_invoice_request(int domain_id, int32_t job, const str& lines, int64_t client_id);
// The invoice number by the setting fresh_invoice_number: each of the
// letters J, Y, M, d (today), j, y, m (billed month), c (counter) and r (a
// random number) gives the character of its text at its place in the run
// of equal letters; other characters are copied.
str make_invoice_number(int today_year, int today_month, int today_day, const str& counter,
                        int billed_year, int billed_month);

// Posts the request to fresh_url for the job; the answer arrives at
// on_invoicing_response.
void send_invoicing_request(int32_t job, const str& request);
void on_invoicing_response(const str& context, const str& address, const str& upload_file, int code,
                           const str& body, const http_header_list& headers);

// The ids in the service's answers; 0 when the answer is no "response"
// document or lacks the id.
int64_t parse_client_list_response(const str& body);
int64_t parse_client_create_response(const str& body);
int64_t parse_invoice_create_response(const str& body);
