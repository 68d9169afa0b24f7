// Media resources: music-on-hold sources of the system and of a domain,
// images of the system, a domain or an account, call recordings and the
// audio file catalogue. Caller holds ctrl_run_mutex.
#pragma once

#include <list>

#include "base/str.h"

struct http_connection;

void rest_system_moh(http_connection& c, const str& method, const str& body, const str& id);
void rest_domain_moh(http_connection& c, int domain_id, const str& method, const str& body,
                     const str& id);
void rest_moh(http_connection& c, int domain_id, const str& method, const str& body, const str& id);
void rest_image(http_connection& c, int domain_id, int account_id, const str& method,
                const str& body, const str& kind, const str& resolution);
void rest_recs(http_connection& c, int domain_id, int account_id, const str& method,
               const str& body, const std::list<str>& ids);
void rest_system_audio(http_connection& c, const str& method, const str& body, const str& id);

// The largest image stored, in decoded bytes.
const int rest_image_limit = 0x7FFFF;
// Whether images of the content type are stored and served.
bool is_image_type(const str& content_type);
// A music-on-hold file name that stays inside audio_moh/: a base name.
bool is_moh_file_name(const str& name);
