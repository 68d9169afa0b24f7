// The monthly billing report: the job runner takes one armed billing job a
// minute, mails the domain's bill (an HTML page with the month's billed
// calls attached as cdr.csv), deletes those calls, applies the automatic
// charge and starts the invoice. A test run mails the bill to the system
// administrators alone and changes nothing. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

void run_billing_jobs();
void send_billing_report(int domain_id, int32_t job, int32_t data_row, int32_t config_row, int year,
                         int month, bool test);
