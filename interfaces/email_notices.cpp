// Notification e-mails to users.
#include "interfaces/email_notices.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "accounts/date_forms.h"
#include "accounts/languages.h"
#include "accounts/account_upkeep.h"
#include "base/date_format.h"
#include "base/encoding.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "calls/click_to_dial.h"
#include "calls/registration_list.h"
#include "interfaces/email_address.h"
#include "interfaces/email_send.h"
#include "net/web_client.h"
#include "services/mailbox_timeouts.h"
#include "services/sms.h"
#include "services/voicemail_store.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Turns an event on an account or domain into mail and SMS: a function checks that there is
// someone to tell, fills a template_variables map, expands the template and passes the result on.
// Expansion returns the HTML but also adds to the header list and may put image names into the
// map, so both are read only afterwards. SMS is sent before the MIME headers of the mail join the
// same list. The HTML title is the fallback subject and is taken before the body is encoded. The
// extension status can also be posted as JSON to a configured URL.
const char* const html_content_type = "text/html;charset=\"utf-8\"";

namespace {

// Writes up to two entries, one under 0 for the whole system and one under the domain, each behind
// its own level test, so either can appear without the other. A domain of 0 or less gets only the
// first.
void notice_log(int domain, const str& text) {
    if (log_enabled(LOG_EMAIL, 8)) log_add_message(LOG_EMAIL, 8, 0, text, str_empty);
    if (domain > 0 && log_enabled_domain(LOG_EMAIL, 8, domain))
        log_add_message(LOG_EMAIL, 8, domain, text, str_empty);
}

// The hook is optional; without it the link is empty, and the template variable it fills is set
// but empty.
str help_link(const char* key) {
    return email_hooks.help_link ? email_hooks.help_link(str(key), str_empty) : str_empty;
}

// Loads and expands the notice's template for the domain.
str expand_notice(const char* name, int domain, template_variables& v, email_header_list& h) {
    // Both variables have to be in the map before the expansion, which reads the map as it walks
    // the text; a value set later would not reach the HTML.
    set_email_source(domain, v);
    v[str("narrow")] = str("true");
    str html;
    expand_email_template(html, load_email_template(str(name), domain), v, str(name), h);
    return html;
}

// The single-part mail of a notice to the account.
void mail_to_account(int account, const str& html, email_header_list& headers) {
    // The title has to come from the plain HTML, since its tags can no longer be found once the
    // body is Base64.
    set_html_headers(headers, get_html_title(html));
    email_to_account(account, encode_html_body(html), headers);
}

// Reduces a name-address to the user part of its URI, dropping display name and host.
str caller_number(const str& name_address) {
    sip_address a(name_address);
    return uri_user(sip_address_uri(a));
}

// Mailbox full and blacklisted call share everything but the template, the
// number and the log line.
void extension_notice(int account, const char* column, const char* name, const str& number,
                      const char* log_text) {
    // Recipient and channel are checked before any template work, so an account without the notice
    // costs two setting lookups.
    str recipient = get_account_setting(account, str("email_address"));
    str channel = get_account_setting(account, str(column));
    // An empty channel means off here, while email_missed_call lets it through. Of the values that
    // pass, "email" suppresses the SMS, "sms" suppresses the mail, and anything else sends both.
    if (str_is_empty(recipient) || str_is_empty(channel) || str_equals_cstr(channel, "false"))
        return;
    int domain = get_account_domain(account);
    template_variables v;
    v[str("extension")] = get_account_user(account);
    v[str("name")] = get_account_display_name(account);
    v[str("num")] = number;
    v[str("help")] = read_setting("app_help");
    v[str("lang")] = get_account_web_language(account);
    email_header_list headers;
    str html = expand_notice(name, domain, v, headers);
    // The SMS goes first because mail_to_account adds Content-Type, transfer encoding and perhaps
    // a subject to the same list; at this point it holds just what the template produced.
    if (!str_equals_cstr(channel, "email")) send_sms_notifications(account, headers);
    if (!str_equals_cstr(channel, "sms")) mail_to_account(account, html, headers);
    // The log text must hold exactly one %s, which receives the extension.
    notice_log(domain, str_format(log_text, v[str("extension")]));
}

// Expects the caller to have put the notice's own variables, such as the password, into the map
// and to have checked for a mail address. No channel setting is consulted: SMS and mail are both
// attempted.
void welcome_or_reset(int account, const char* name, template_variables& v) {
    int domain = get_account_domain(account);
    v[str("extension")] = get_account_user(account);
    v[str("name")] = get_account_display_name(account);
    v[str("domain")] = get_domain_name(domain);
    v[str("help")] = read_setting("app_help");
    v[str("lang")] = get_account_web_language(account);
    v[str("link")] = click_root(domain);
    email_header_list headers;
    str html = expand_notice(name, domain, v, headers);
    send_sms_notifications(account, headers);
    mail_to_account(account, html, headers);
}

}  // namespace

str encode_html_body(const str& html) {
    // The character references come first so that the encoded bytes are plain ASCII. The 18 counts
    // groups of four Base64 characters: 18 * 4 gives lines of 72, each carrying 54 bytes of HTML.
    return base64_encode(utf8_to_char_refs(html), 18);
}

void set_html_headers(email_header_list& headers, const str& subject) {
    // With true the value replaces one the template may have set, because these two must match how
    // encode_html_body built the body. With false a subject from the template wins over the title.
    email_set_header(str("Content-Type"), str(html_content_type), headers, true);
    email_set_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    email_set_header(str("Subject"), subject, headers, false);
}

str make_related_body(const str& encoded_html, const str& image_names, email_header_list& headers,
                      const str& subject) {
    // The same boundary must separate the parts, close the body and stand in the Content-Type
    // header, so it is made once and kept.
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    // Part headers are added after the boundary and before mime_add_part, which supplies the
    // content; the HTML comes first as the part that refers to the images.
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part(body, str(html_content_type), encoded_html, true);
    str rest = str_trim(image_names, str_whitespace);
    while (!str_is_empty(rest)) {
        str image = str_field(rest, 0, ' ');
        // Trimming again after each name copes with several blanks in a row: "a.png  b.png" leaves
        // " b.png" once the first name is taken, and untrimmed its first field would be empty.
        rest = str_trim(str_rest(rest, 1, ' '), str_whitespace);
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        // The Content-Id is the image name itself, matching the src="cid:name" that the c2d
        // command writes; change one and the pictures no longer show.
        mime_add_header(body, str("Content-Id"), str_format("<%s>", image));
        // The type is image/png whatever the name, so images used by templates have to be PNG
        // files.
        mime_add_part(body, str("image/png"), base64_encode(load_text_file(image), 18), true);
    }
    mime_end_boundary(body, boundary);
    email_set_header(str("Content-Type"),
                     str_format("multipart/related;boundary=\"%s\"", boundary), headers, true);
    // A multipart body is not itself encoded (its parts are): a transfer
    // encoding "base64" on it would make readers decode the whole body.
    for (auto it = headers.begin(); it != headers.end();)
        it = str_equals_nocase_cstr(it->first, "Content-Transfer-Encoding") ? headers.erase(it)
                                                                          : std::next(it);
    email_set_header(str("Subject"), subject, headers, false);
    return body;
}

void email_missed_call(int account, int call) {
    int domain = get_account_domain(account);
    str recipient, channel, zone, language;
    // A hunt account has its address in the hunts table, in the row named by the "id" column of
    // its users row. Fixing the channel to "email" keeps it out of the SMS step, and zone and
    // language come from the domain.
    if (is_hunt(account)) {
        recipient = get(hunts, str_to_int(get(users, account, "id")), "email");
        channel = str("email");
        zone = get_domain_timezone(domain);
        language = get_domain_web_language(domain);
    } else {
        recipient = get_account_setting(account, str("email_address"));
        channel = get_account_setting(account, str("email_missed"));
        zone = get_account_timezone(account);
        language = get_account_web_language(account);
    }
    // Only "false" switches the notice off; an empty channel passes and later sends both SMS and
    // mail.
    if (str_is_empty(recipient) || str_equals_cstr(channel, "false")) return;
    template_variables v;
    str from = get(cobjs, call, "from");
    v[str("from")] = format_caller_display(from, domain, str_empty);
    v[str("to")] = format_caller_display(get(cobjs, call, "to"), domain, str_empty);
    v[str("dest")] = caller_number(from);
    str start = get(cobjs, call, "ss");
    // Without a start time the variable stays unset rather than empty, which hides a template
    // section that tests it.
    if (!str_is_empty(start)) {
        str text = format_local_time(uint32_t(str_to_unsigned(start)), zone);
        // The last character of the formatted time is cut whatever it is, so this line depends on
        // the format that format_local_time returns.
        v[str("start")] = str_trim(str_left(text, str_length(text) - 1), str_whitespace);
    }
    // The c2d template commands look up "user" to find the account whose dial link they build, and
    // give nothing without it.
    v[str("user")] = str_from_int(account);
    v[str("ext")] = get_account_user(account);
    v[str("lang")] = language;
    email_header_list headers;
    str html = expand_notice("email_missed.htm", domain, v, headers);
    if (!str_equals_cstr(channel, "email")) send_sms_notifications(account, headers);
    if (str_equals_cstr(channel, "sms")) return;
    // Only filled during the expansion, when c2d commands append the icons they refer to; reading
    // it earlier would lose them.
    str image_names = str_trim(v[str("images")], str_whitespace);
    str subject = get_html_title(html);
    // Without images a single HTML part is enough; a multipart body is built only when there are
    // pictures to carry along.
    if (str_is_empty(image_names)) {
        set_html_headers(headers, subject);
        email_to_account(account, encode_html_body(html), headers);
        return;
    }
    str body = make_related_body(encode_html_body(html), image_names, headers, subject);
    email_to_account(account, body, headers);
}

void email_mailbox_full(int account, int, int message_count) {
    // The template's "num" is the message count here, where email_blacklisted_call passes the
    // caller's number.
    extension_notice(account, "email_mb_full", "email_mb_full.htm", str_from_int(message_count),
                     "Sent mailbox full email for extension %s");
}

void email_blacklisted_call(int account, int, const str& number) {
    extension_notice(account, "email_black_call", "email_black_call.htm", number,
                     "Sent call dropped due to blacklisted number email for extension %s");
}

void email_domain_blacklisted_call(int, const str& number, int domain) {
    str recipient = get(domains, domain, "email_cdr");
    str channel = get(domains, domain, "email_dom_black_call");
    // An empty channel counts as on, as for missed calls. There is no account behind this notice,
    // so no SMS is sent and the mail goes to the one address of the domain.
    if (str_is_empty(recipient) || str_equals_cstr(channel, "false")) return;
    template_variables v;
    v[str("domain")] = get(domains, domain, "display");
    v[str("num")] = number;
    v[str("help")] = read_setting("app_help");
    v[str("lang")] = get_domain_web_language(domain);
    email_header_list headers;
    str html = expand_notice("email_dom_black_call.htm", domain, v, headers);
    set_html_headers(headers, get_html_title(html));
    email_to_address(domain, recipient, encode_html_body(html), headers);
    notice_log(domain, str_format("Sent call dropped due to blacklisted number email for domain %s",
                                  v[str("domain")]));
}

bool email_password_reset(int account, const str& password) {
    if (str_is_empty(get_account_setting(account, str("email_address")))) return false;
    template_variables v;
    v[str("password")] = password;
    // The setting is in seconds and whole minutes are shown, rounded down: 900 gives 15, 90 gives
    // 1.
    v[str("minutes")] = str_from_int(str_to_int(read_setting("recovery_duration")) / 60);
    welcome_or_reset(account, "email_pwreset.htm", v);
    // True says that an address was present and the notice was attempted; the results of SMS and
    // mail are not passed on.
    return true;
}

void email_welcome(int account) {
    if (str_is_empty(get_account_setting(account, str("email_address")))) return;
    template_variables v;
    v[str("password")] = get_account_setting(account, str("web_pass"));
    v[str("getting_start_link")] = help_link("getting_start_link");
    v[str("pbx_uguide_link")] = help_link("pbx_uguide_link");
    v[str("pw_pin_change_link")] = help_link("pw_pin_change_link");
    welcome_or_reset(account, "email_welcome.htm", v);
}

void email_extension_status(int account, bool mail) {
    int domain = get_account_domain(account);
    // Runs before every early return, so the user state is pushed even when nobody is to be
    // notified.
    push_user_state(account, domain);
    str channel = get_account_setting(account, str("email_status"));
    // The notice is expanded from its template only for someone who gets it:
    // a cell number behind a gateway, or a mail address.
    bool sms = !str_equals_cstr(channel, "false") && !str_equals_cstr(channel, "email") &&
               has_sms_recipients(account);
    bool email = mail && !str_is_empty(get_account_setting(account, str("email_address"))) &&
                 !str_equals_cstr(channel, "false");
    // The post depends on this setting alone: neither the account's channel nor the mail argument
    // holds it back.
    str url = read_setting("extension_status_url");
    bool post = !str_is_empty(url);
    if (!sms && !email && !post) return;
    message_counts counts = count_messages(account);
    row_id_set bindings = get_valid_registrations(account, str_empty);
    template_variables v;
    v[str("name")] = get_account_user(account);
    static const char* const columns[] = {"dnd", "cfr", "cfa", "cfd",
                                          "cfb", "cfn", "call_redial", "call_return"};
    for (const char* column : columns)
        v[str(column)] = get_account_setting(account, str(column));
    // Empty instead of a number tells the template and the posted JSON that the account has no
    // mailbox.
    v[str("mb_timeout")] =
        has_voice_mailbox(account) ? str_from_int(get_mailbox_timeout(account)) : str_empty;
    v[str("cfn_timeout")] = str_from_int(get_no_answer_timeout(account));
    v[str("registrations")] = str_from_int(int(bindings.size()));
    // New before saved messages: 2 new and 5 saved give "2/5".
    v[str("messages")] = str_format("%d/%d", counts.fresh, counts.saved);
    v[str("user")] = str_from_int(account);
    v[str("lang")] = get_account_web_language(account);
    str rows, items;
    // Taken once, so that the remaining times in all rows are measured from the same moment.
    time_ns now = time_ns_now();
    for (int32_t id : bindings) {
        str date = get(registrations, id, "date");
        int64_t remaining =
            str_is_empty(date) ? 0 : time_ns_diff_seconds(time_ns_from_hex(date), now);
        // A binding with a date is dropped once its time is up, for example at -30 seconds; one
        // without a date stays and shows 0. A binding with an event is not listed either.
        if ((!str_is_empty(date) && remaining <= 0) ||
            !str_is_empty(get(registrations, id, "event")))
            continue;
        str adr = get(registrations, id, "adr");
        str agent = get(registrations, id, "user_agent");
        str_append(rows, str_format("<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n",
                                    text_to_html(adr), text_to_html(agent), int(remaining)));
        // The separator goes before each item except the first. Skipped bindings have already left
        // the loop body, so they cause no stray comma.
        if (!str_is_empty(items)) str_append(items, str(",\r\n"));
        // The format has no quotes around %j, which writes the complete JSON string; adding quotes
        // here would break the document.
        str_append(items, str_format("{ \"contact\": %j, \"address\": %j, \"ua\": %j }",
                                     text_to_html(get(registrations, id, "contact")),
                                     text_to_html(adr), text_to_html(agent)));
    }
    v[str("regtable")] = rows;
    if (sms || email) {
        email_header_list headers;
        str html = expand_notice("email_extstatus.htm", domain, v, headers);
        if (sms) send_sms_notifications(account, headers);
        if (email) mail_to_account(account, html, headers);
    }
    if (!post) return;
    // The values are those the template saw, except that regtable holds the JSON items instead of
    // the HTML rows. They go in with %s because they are finished JSON and must not be quoted
    // again.
    str body = str_format(
        "{\r\n\"action\": \"extension-status\",\r\n\"user\": %j,\r\n\"domain\": %j,\r\n\"dnd\": "
        "%j,\r\n\"cfr\": %j,\r\n\"cfa\": %j,\r\n\"cfd\": %j,\r\n\"cfb\": %j,\r\n\"cfn\": "
        "%j,\r\n\"mb_timeout\": %j,\r\n\"cfn_timeout\": %j,\r\n\"call_redial\": "
        "%j,\r\n\"call_return\": %j,\r\n\"registrations\": %j,\r\n\"messages\": %j,\r\n\"user\": "
        "%j,\r\n\"lang\": %j,\r\n\"regtable\": [ %s ]\r\n}\r\n",
        get_account_user(account), get_domain_name(domain), v[str("dnd")], v[str("cfr")],
        v[str("cfa")], v[str("cfd")], v[str("cfb")], v[str("cfn")], v[str("mb_timeout")],
        v[str("cfn_timeout")], v[str("call_redial")], v[str("call_return")],
        v[str("registrations")], v[str("messages")], v[str("user")], v[str("lang")], items);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(domain, str_empty, scheme, address, path, str("POST"), body,
                      str("Content-Type: application/json\r\n"), nullptr, 15000, 15000);
}
