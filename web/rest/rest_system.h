// The system administrator's resources of the system tree: the system
// configuration, the system administrators, the certificates, the address
// black and white list, the languages and numbers, the test e-mail, the
// redirection sync, the DNS cache, the memory log and the audio catalogue.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_config(http_connection& c, const str& method, const str& body);
void rest_system_administrators(http_connection& c, const str& method, const str& body);
void rest_system_certs(http_connection& c, const str& method, const str& body, const str& id);
void rest_system_localization(http_connection& c, const str& method, const str& body);
void rest_system_numbers(http_connection& c, const str& method, const str& body);
void rest_system_access(http_connection& c, const str& method, const str& body, const str& ids);
void rest_system_testemail(http_connection& c, const str& method, const str& body);
void rest_system_syncwexo(http_connection& c, const str& method, const str& body);
void rest_system_dns(http_connection& c, const str& method, const str& body);
void rest_system_log(http_connection& c, const str& method, const str& body);
void rest_system_audiofiles(http_connection& c, const str& method, const str& body);
