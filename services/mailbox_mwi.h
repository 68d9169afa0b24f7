// Message waiting and the NOTIFYs of an account: the message-summary body,
// the extension-information document, the as-feature-event bodies, and the
// sending of a body to one or all registrations of an account (a SIP NOTIFY
// in the registration's dialog, or an HTTP POST to an http or https
// contact). Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Recounts the account's voicemail and stores vm_indicator when it changed
// (which sends the NOTIFYs); the account-state watchers hear of it always.
void update_mwi_state(int account_id);

str build_mwi_body(int account_id);
// Registration 0: every registration of the event (message-summary falls
// back to the REGISTER bindings) and the extension the account is
// hot-desked at.
void notify_mwi(int account_id, int registration_id);
void notify_xml_mwi(int account_id, int registration_id);

void send_account_notify(int account_id, int registration_id, const str& event,
                         const str& content_type, const str& body);
void send_registration_notify(int domain, int registration_id, const str& event,
                              const str& content_type, const str& body);

// The account's voicemail messages, call records and watchable accounts
// of its domain, as the XML document or as the "domain-state" JSON object.
str build_extension_information(int account_id, bool with_messages, bool with_calls,
                                bool with_accounts, bool json);
// The call list to the account's xml-message-summary subscribers.
void notify_extension_information(int account_id);

// The chosen do-not-disturb and forwarding bodies of an extension, one
// body alone or a multipart/mixed of several; registration 0: every
// as-feature-event subscription.
void notify_feature_events(int account_id, bool dnd, bool cfa, bool cfb, bool cfn,
                           int registration_id);
// (cfn_timeout + 2) / 5, the account's, else the domain's; 0 when neither
// is a number.
int forward_ring_count(int account_id);
