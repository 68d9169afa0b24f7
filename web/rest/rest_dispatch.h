// The single entry of the REST interface: the path cut into lower-cased,
// form-decoded segments, the ids it names resolved, and the fixed resource
// tree walked to exactly one handler. What matches nothing answers 404.
// Caller holds ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"

struct http_connection;

// The path split at "/" without empty fields, each segment lower-cased
// (A-Z only) and then decoded: "+" a blank, "=" a colon, "%xx" its byte.
std::vector<str> rest_segments(const str& path);

void rest_dispatch(http_connection& c, const str& method, const str& path, const str& body,
                   const str& content_type, const str& host);
