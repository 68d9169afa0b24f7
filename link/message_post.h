// Builders of the messages about SIP MESSAGE requests and the administrator
// mails of the server half. Every value is XML-escaped.
#pragma once

#include "base/str.h"

// Message: a MESSAGE the system accepted; id is the registration it came
// from (empty when none).
// A MESSAGE that came over a trunk also names the trunk, its Request-URI and
// its P-Asserted-Identity, by which the control half finds the sender.
void srv_post_message(const str& from, const str& to, const str& type, const str& body,
                      const str& subject, const str& id, const str& trunk = str(),
                      const str& request_uri = str(), const str& pai = str());
// MessageReceipt: a final or provisional answer (not 100) to a MESSAGE sent.
void srv_post_message_receipt(const str& call_id);
// AdminEmail: type is the setting that enables this kind of mail; domain 0
// is the system. Body and attachment are left out when empty.
void srv_post_admin_email(int domain, const str& type, const str& subject, const str& body,
                          const str& attachment);
