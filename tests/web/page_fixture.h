// A page being rendered for a session, without sockets: the catalogue's
// tables and default settings, the html folder of the checkout, a
// connection bound to a session of the level asked for, and the rendered
// text and log lines of one template.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "web/pages/templates.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace page_test {

class page_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = registry;
        for (int slot = 0; slot < setting_slots; slot++) {
            registry.names[slot] = str(setting_catalogue[slot].name);
            registry.values[slot] = str(setting_catalogue[slot].default_value);
        }
        register_tables();
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
        set_web_html_directory(str(source_dir()) + "/html");
        builtin_file_store.clear();
        logging_active = true;
        set_log_level(LOG_WEBSERVER, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        session_map.clear();
        for (table* t : all_tables)
            drop_all_rows(*t);
        translation_dictionary.clear();
        dictionary_languages.clear();
        logging_active = false;
        set_log_level(LOG_WEBSERVER, str("0"));
        set_log_max_entries(0);
        registry = saved;
    }

    static void set(const char* name, const char* value) {
        registry.values[find_setting(str(name))] = str(value);
    }

    // Binds the connection to a session of the level, in the domain and of
    // the account given (their ids also in the variables "domain" and "id").
    http_session& log_in(int level, int domain_id = 0, int account_id = 0) {
        http_session& session = session_map[str("sid")];
        session.session_level = level;
        if (domain_id) session.session_variables[str("domain")] = str_from_int(domain_id);
        if (account_id) session.session_variables[str("id")] = str_from_int(account_id);
        c.session_id = str("sid");
        c.domain_id = domain_id;
        c.account_id = account_id;
        return session;
    }
    str& variable(const char* name) { return get_session(str("sid")).session_variables[str(name)]; }

    std::string render(const std::string& page, const char* name = "page.htm") {
        c.response_parts.clear();
        c.response_status = 200;
        c.skip_depth = 0;
        restart_log_capture();
        expand_template(c, str(page.data(), int(page.size())), str(name));
        std::string out;
        for (const str& piece : c.response_parts)
            out += text_of(piece);
        return out;
    }
    std::string log_text() {
        std::string out;
        for (const std::string& line : captured_log_lines())
            out += line + "\n";
        return out;
    }

    static inline table* const all_tables[] = {
        &domains,  &domain_alias, &users,         &user_alias, &extensions, &admins,   &webpages,
        &cdre,     &adrbook,      &registrations, &trunks,     &accesslist, &srvflags, &dial_plan,
        &messages, &recs,         &schedules,     &outbounds,  &acds,       &locations,
        &mohs,     &dial_plan_entry, &button_lists, &buttons,  &pnp_parms,  &synced_contacts};

    scratch_dir dir;
    settings_registry saved;
    http_connection c;
};

}  // namespace page_test
