// Uploads, restore and imports of the form post.
#include "web/actions/uploads.h"

#include "base/date_format.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_values.h"
#include "calls/call_routing.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/account_parameters.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

// The event is reported before the restore begins and holds only the size of the archive, none of
// its content. An empty upload stops here, so a form sent without a file cannot start a restore.
void restore_from_archive(form_action& a) {
    str archive = a.arg("tar");
    if (str_is_empty(archive)) return;
    report_syslog_event(
        str_format("Configuration restore from the web: %d bytes", str_length(archive)));
    restore_configuration_now(archive);
}

// Every form argument is tried as a parameter name, but only names that already have a row are
// written. Buttons and other fields of the form therefore drop out, and no new parameter can be
// created this way.
void save_pnp_parameters(form_action& a) {
    for (auto& [name, value] : a.args) {
        int32_t row = find_row(pnp_parms, str("name"), name);
        if (row != 0) set_cell(pnp_parms, row, "value", value, true, true);
    }
}

void import_certificate(form_action& a) {
    str private_key = a.arg("private"), chain = a.arg("public"), type = a.arg("type");
    certificate parsed;
    // Nothing is stored unless chain and private key parse together; the parsed form also supplies
    // the subject below.
    if (!parse_pem_certificate(parsed, str("default"), chain, private_key)) return;
    std::vector<str> names = get_common_names(parsed.subject, parsed.cert_extensions);
    if (names.empty()) return;
    // The first common name stands for the certificate. One without a common name is not imported,
    // as it would have no subject to be found by.
    str subject = names.front();
    // Subject and type together are the key. Importing a renewed certificate with the same pair
    // overwrites the row, while the same subject under another type gets a row of its own.
    int32_t row = find_row(certificates, str("subject"), subject, str("type"), type);
    if (row == 0) {
        row = new_row(certificates, true);
        if (row <= 0) return;
        set_cell(certificates, row, "subject", subject, false, false);
    }
    set_cell(certificates, row, "private", private_key, false, false);
    set_cell(certificates, row, "public", chain, false, false);
    set_cell(certificates, row, "type", type, true, true);
    certificate stored;
    // The table row and the certificate store both hold the certificate, so both are updated here,
    // and delete_certificate clears both.
    certificate_store::import(stored, type, subject, chain, private_key);
}

void delete_certificate(form_action& a) {
    int32_t row = str_to_int(a.arg("deletecert"));
    if (row <= 0 || !row_exists(certificates, row)) return;
    // Subject and type must be read before the row is deleted, as the store finds its entry by
    // them. A row with an empty subject is left in place.
    str subject = get(certificates, row, "subject");
    if (str_is_empty(subject)) return;
    certificate_store::remove(get(certificates, row, "type"), subject);
    delete_row(certificates, row);
}

// The name stays below the working directory: no absolute path, no parent
// step, no link that leads out.
void upload_file(form_action& a) {
    str name = a.arg("name"), content = a.arg("file");
    if (str_is_empty(content)) return;
    // A backslash is refused in addition to the general name test, so only the forward slash can
    // separate folders in the code below.
    bool safe = is_safe_file_name(name) && str_find(name, str("\\")) < 0;
    if (safe) {
        // Splits off the folder: "docs/a/b.txt" has its last slash at 6 and gives "docs/a". A name
        // without a slash has no folder to test and goes straight into the working directory.
        int slash = str_find_last(name, str("/"));
        if (slash >= 0) {
            str folder = str_left(name, slash);
            make_directories(name);
            safe = is_inside_folder(str("."), folder);
        }
        if (safe) write_regular_file(content, name);
    }
    if (!safe)
        web_log(a.domain, LOG_WEBSERVER, 3, "Upload to %s refused: not a name inside the folder",
                name);
    if (log_enabled(LOG_GENERAL, 0))
        log_format(LOG_GENERAL, 0, "Uploaded file %s (%d bytes)", name, str_length(content));
}

void save_page_template(form_action& a) {
    str page = a.arg("page"), content = a.arg("content");
    // A larger level number means fewer rights here: sessions above level_domain may not save
    // templates.
    if (str_is_empty(page) || a.session.session_level > level_domain) return;
    // An id of 0 is stored as empty text. Domain 3 without an account gives the key page, "3" and
    // empty, so each page can have one template for the system, one per domain and one per
    // account.
    str domain = a.c.domain_id == 0 ? str_empty : str_from_int(a.c.domain_id);
    str user = a.c.account_id == 0 ? str_empty : str_from_int(a.c.account_id);
    str stamp = format_gmt_date(uint32_t(time_ms_now() / 1000));
    int32_t row = find_row(webpages, str("name"), page, str("domain"), domain, str("user"), user);
    if (row == 0) {
        row = new_row(webpages, true);
        if (row <= 0) return;
        set_cell(webpages, row, "name", page, false, true);
        set_cell(webpages, row, "domain", domain, false, true);
        set_cell(webpages, row, "user", user, false, true);
    }
    // Refreshed on each save, for existing rows as well as new ones.
    set_cell(webpages, row, "timestamp", stamp, false, true);
    set_cell(webpages, row, "content", content, true, true);
}

// Reads one entry per line: first name, last name, number, speed dial, cmc and, in shared mode
// only, a mobile number. Shared entries have an empty user; personal ones carry the session's
// account id.
void import_adrbook_csv(form_action& a) {
    bool shared = str_equals_cstr(a.arg("mode"), "domain");
    // The domain's shared entries are its administrators' to change.
    if (shared && !may_administer_connection_domain(a.c)) {
        log_refused_action(a, "loadadrbook", "needs a domain administrator");
        return;
    }
    str domain = str_from_int(a.domain);
    str owner = shared ? str_empty : a.session.session_variables[str("id")];
    // A personal import without an account would store its rows with no valid owner, so it ends
    // before anything is cleared.
    if (!shared && str_to_int(owner) <= 0) return;
    // Clears only the entries of this owner: a personal import leaves the shared ones alone, and
    // the other way round. It happens before parsing, so lines skipped later do not bring back
    // their old entries.
    if (str_equals_cstr(a.arg("clear"), "true"))
        delete_rows(adrbook, str("domain"), domain, str("user"), owner);
    str text = a.arg("csv");
    unsigned char separator = csv_detect_separator(text);
    while (!str_is_empty(text)) {
        str line = csv_next_line(text);
        // Each call takes its field off the front of the line, so the order of these calls is the
        // column order of the file.
        str first = csv_next_field(line, separator), last = csv_next_field(line, separator);
        str typed = csv_next_field(line, separator), speed = csv_next_field(line, separator);
        str cmc = csv_next_field(line, separator);
        str typed_mobile = shared ? csv_next_field(line, separator) : str_empty;
        str number = normalize_phone_number(a.domain, typed);
        // A line needs a number and at least one of the two names: "Desk,,41" is stored, ",,41" is
        // skipped.
        if ((str_is_empty(first) && str_is_empty(last)) || str_is_empty(number)) continue;
        // The match is on the normalized number, so importing a file again, or a number typed in
        // another style, updates the entry and adds no second one.
        int32_t row =
            find_row(adrbook, str("number"), number, str("domain"), domain, str("user"), owner);
        bool created = row == 0;
        if (created) {
            row = new_row(adrbook, false);
            if (row <= 0) continue;
            set_cell(adrbook, row, "domain", domain, false, true);
            set_cell(adrbook, row, "number", number, false, true);
            if (!shared) set_cell(adrbook, row, "user", owner, false, true);
        }
        set_cell(adrbook, row, "display_number", typed, false, true);
        if (shared) {
            set_cell(adrbook, row, "number", number, false, true);
            set_cell(adrbook, row, "mobile", normalize_phone_number(a.domain, typed_mobile), false,
                     true);
            set_cell(adrbook, row, "display_mopbile", typed_mobile, false, true);
        }
        set_cell(adrbook, row, "cmc", cmc, false, true);
        set_cell(adrbook, row, "first", first, false, true);
        set_cell(adrbook, row, "name", last, true, true);
        // Only a code that begins with "*" counts as a speed dial. With any other text the entry
        // is saved and the speed dial it had stays.
        if (str_char_at(speed, 0) != '*') continue;
        // Shared codes are written first and then cleared of duplicates. A personal code must be
        // claimed first; if that is refused, the row keeps its earlier code.
        if (shared) {
            set_cell(adrbook, row, "speed", speed, true, true);
            clear_speed_dial_duplicates(domain, row, speed);
        } else if (!claim_personal_speed_dial(domain, owner, row, speed)) {
            set_cell(adrbook, row, "speed", speed, true, true);
        }
    }
    // Once after the loop, so a long file gives one notice and not one per line.
    on_data_changed();
}
