// Action URLs: HTTP(S) requests built from a domain's JSON request
// templates (url, method, body, headers, encoding, time-outs) with {name}
// variables, sent through the web client. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/email_template.h"
#include "net/web_client.h"

// Fires one action URL of the domain with its `acturl_username` and
// `acturl_password`; nothing for an empty template. The user text names the
// account the event concerns; the request carries only the variables.
void fire_action_url(int domain, const str& url_template, const str& user_text,
                     const template_variables& variables);
// Builds the request from the template (`user` and `pass` added to the
// variables; values URL-encoded in the URL and encoded by the template's
// "encoding" in the body; Basic credentials when the user name is set) and
// queues it with the callback and its argument.
void action_url_template(int domain, const str& url_template, const template_variables& variables,
                         web_response_callback callback, const str& argument, const str& user,
                         const str& password);
void action_url_response(const str& argument, const str& address, const str& upload, int code,
                         const str& body, const http_header_list& headers);
