// The mails of the mailboxes: a voicemail message to its owner, with the
// audio attached or as a plain page, and a received fax with its PDF. A
// message or fax is deleted after mailing only once every mail is queued
// and its file was read whole. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

// By the owner's email_vmail ("attach", "plain", else none), then its
// vmail_option ("delete", "read").
void email_voicemail(int32_t message);
void email_fax(int pages, int32_t message);
