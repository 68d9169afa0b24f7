// The reader of WebDAV multistatus answers (PROPFIND, addressbook-multiget,
// sync-collection): each response's href, own status and the properties the
// contacts client uses. Elements are matched by namespace and local name,
// whatever prefixes the server binds and however it breaks its lines.
#pragma once

#include <vector>

#include "base/str.h"

struct multistatus_response {
    str href;
    // The response's own status (a member reported gone by a sync report);
    // empty when the response carries its properties in propstats.
    str status;
    str etag;
    str sync_token;
    str ctag;
    str display_name;
    str address_data;  // the vCard text
};

struct multistatus {
    std::vector<multistatus_response> responses;
    // The sync token of the multistatus itself, where a sync-collection
    // report delivers the collection's new token.
    str sync_token;
    // The closing multistatus element was read.
    bool complete = false;
};

// A body deeper than this many nested elements is refused as malformed.
const int multistatus_max_depth = 64;
// The most responses one body may carry; the rest are not read.
const int multistatus_max_responses = 100000;

// Reads the body into out (emptied first). False when the body is no
// multistatus document or is malformed; out keeps what was read up to the
// fault. Texts are entity-decoded; values never carry over from one
// response to the next.
bool read_multistatus(const str& body, multistatus& out);
