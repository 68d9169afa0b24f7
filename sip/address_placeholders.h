// Address placeholders ("{x-pre-adr}" and the like) filled from the sending
// socket when a message is printed, and the IP replacement table.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"

// What the placeholders of one printed message are filled from. The
// sending socket's identity is looked up once, when a placeholder first
// needs it, however many placeholders the message holds.
struct placeholder_context {
    placeholder_context(const str& destination, transport_code transport, const str& connection,
                        int local_media_port);

    // Both outlive the context: the caller's.
    const str& destination;  // the raw IP address (4 or 16 bytes) the message goes to
    transport_code transport;
    const str& connection;
    int local_media_port;
    bool identity_known;
    adr_port identity;  // of the message's connection
    bool default_identity_known;
    adr_port default_identity;  // of the socket the system picks itself
};

str expand_address_placeholders(const str& text, placeholder_context& context);
str expand_address_placeholders(const str& text, const str& destination, transport_code transport,
                                const str& connection, int local_media_port);
// Peer text that goes into a message of ours: "{x-pre-" becomes "[x-pre-",
// so none of our addresses is filled in where the peer asked for it.
str defuse_address_placeholders(const str& text);
str sip_ip_replacement(const str& address);
void load_ip_replacement_list();
// A changed ip_replacement_list reloads the table at the next look-up.
void clear_ip_replacement_loaded();
