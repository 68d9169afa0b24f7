// The daily reports besides the domain's call records: the domain status
// (accounts by type and registrations) to the hosted-service list, each
// account's own report (an extension's answered calls, a service
// account's call segments, an agent group's queue statistics), and the
// domain notification of emergency calls. Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/time_values.h"
#include "interfaces/report_times.h"

void email_domain_status_report(int domain, const str& recipients, time_ms now);
// The notice to the domain's `e911_emails` addresses; nothing when it has
// none or the domain does not exist.
void email_domain_notification(int domain, const str& subject, const str& text,
                               const str& attachment);
// "Bob (201)", "Bob (201@other.com)", the number of a user=phone URI, or
// the address alone without a display name.
str format_report_party(int domain, const str& name_address);
// With skip set, an account that has a report time is left to it. The day
// covered is account_report_day's for that flag.
void email_account_cdr_report(int domain, int account, const str& recipients, bool skip,
                              const str& format, time_ms now);
void email_ivr_cdr_report(int account, const str& recipients, const str& format,
                          const report_day& day);
void email_queue_report(int account, const str& recipients, const str& format);
