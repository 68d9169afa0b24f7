// The texts of the browser interface: translations of dictionary files,
// help links, one dictionary entry (read and write), the session's
// translation edit mode, and the system's page templates (current and
// built-in text). Caller holds ctrl_run_mutex.
#pragma once

#include <list>

#include "base/str.h"

struct http_connection;

void rest_system_translation(http_connection& c, const str& method, const str& body,
                             const str& language, const std::list<str>& files);
void rest_system_help(http_connection& c, const str& method, const str& body,
                      const str& language, const std::list<str>& keys);
void rest_system_dict(http_connection& c, const str& method, const str& body, const str& language,
                      const str& file, const str& entry);
void rest_system_editlang(http_connection& c, const str& method, const str& body);
void rest_system_pagetemplate(http_connection& c, const str& method, const str& body,
                              const str& name);
void rest_system_pagedefault(http_connection& c, const str& method, const str& body,
                             const str& name);

// An entry of timezones.xml as it arrives in a path (lower case, its "+" a
// blank) back in its stored form: "gmt 01:00" is "GMT+01:00".
str timezone_entry(const str& entry);
