// What every REST resource shares: the JSON content type, the answers of
// the conventions (200 with JSON, 403, 404 after the "Unsupported call" log
// line), the members read from JSON bodies, and the hooks through which the
// resources reach the process services above this folder.
#pragma once

#include <list>
#include <map>

#include "base/json.h"
#include "base/str.h"

struct http_connection;

extern const str json_content_type;  // "application/json"

// 200 "Ok" with the JSON body, without caching.
void rest_reply(http_connection& c, const str& body);
void rest_reply_typed(http_connection& c, const str& content_type, const str& body);
// 403 "Permission Denied", empty type and body. A request whose Basic
// credentials name nobody at all is counted against its source and held.
// The account resources send it without the no-cache line.
void rest_forbidden(http_connection& c, bool no_cache = true);
// 404 "notfound", empty type and body, no log line.
void rest_not_found(http_connection& c);
// The WEBSERVER line at level 4 (system log, and the connection's domain
// log), then 404.
void rest_unsupported(http_connection& c, const char* text);

// A JSON string member, or the empty text for a member of another type.
str rest_string(const json& object, const char* name);
// The texts joined with ",".
str rest_join(const std::list<str>& items);

typedef std::map<str, str, str_less_fn> rest_members;
// The members of a JSON object body, name to text, ascending by name; a
// member that is no JSON string reads as the empty text; a body that is no
// object gives none.
rest_members rest_body_members(const str& body);
// The cells of a row as "name":"value" members joined with "," (no braces),
// ascending by column name, without the columns the filter refuses.
str rest_row_members(const std::map<str, str, str_less_fn>& cells,
                     bool (*skip)(const str& column) = nullptr);
// Whether a host, "host:port" or URL names this machine from the inside:
// "localhost", a loopback, link-local or unspecified address (also in the
// short numeric forms that resolvers accept), or an address of one of the
// exchange's interfaces or its public address.
bool rest_names_inside_address(const str& text);

// The counters of the status resource that live above this folder.
struct rest_status_figures {
    int total_calls = 0;
    int total_attempts = 0;
    int total_duration = 0;
    int sip_transmit = 0;
    int sip_receive = 0;
    int email_sent = 0;
    int email_rejected = 0;
    int uptime = 0;  // seconds since start-up
};

// The software update's progress.
struct rest_update_state {
    int total = 0;
    int done = 0;
    bool initiated = false;
    bool finished = false;
    bool success = false;
};

// Filled by the control half's wiring; an unset slot answers as said.
struct rest_hook_table {
    // Loads a tar archive into the domain; false (nothing changed) unset.
    bool (*import_domain)(int domain_id, const str& data);
    // Chart scales: the busiest slot of calls (key empty: the system), of
    // registrations and of traffic; 0 unset.
    int (*domain_stats_max)(const str& key);
    int (*system_stats_max)();
    int (*traffic_max)();
    void (*status_figures)(rest_status_figures& out);
    void (*update_state)(rest_update_state& out);
    void (*start_software_update)(const str& url);
    // Mail: a text to a list of recipients; a temporary password to an
    // account's address (false when it has none, and unset).
    void (*send_text_email)(const str& recipients, const str& subject, const str& text);
    bool (*send_password_reset_email)(int account_id, const str& password);
    // Registers every MAC of the macs table with the redirection services.
    void (*sync_redirect_macs)();
    // The agent group's call records mailed to an address (as attachment
    // when attach is "true").
    void (*send_queue_email)(int acd_id, const str& to, const str& attach);
    // The domain's billing job of this month, found or made and set back to
    // its start, so that the billing runs it as a test.
    void (*start_test_billing_job)(int domain_id);
    // The domain's link to its hotel property-management system: opened
    // towards the address (or re-targeted), or closed and removed. Unset,
    // the domain settings log that no link is available.
    void (*open_pms_link)(int domain_id, const str& address, const str& dmm_code);
    void (*close_pms_link)(int domain_id);
    // The account's CardDAV contacts: the provider's authorisation code
    // (an empty code synchronises an authorised account now), and the end of
    // the authorisation. Unset, the account settings log that CardDAV is not
    // available.
    void (*carddav_code)(int domain_id, int account_id, const str& code);
    void (*carddav_logout)(int account_id);
    // The devices the DHCP listener detected, as the JSON objects of the
    // push page's list joined by ","; none unset.
    str (*detected_devices_json)();
    // Starts the device requests of a push page's PUT body; nothing unset.
    void (*start_device_push)(const str& body);
};
extern rest_hook_table rest_hooks;
