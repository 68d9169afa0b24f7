// Shared by the e-mail tests: a scratch working directory with the tables
// registered, settings set for one test and put back, a test clock over
// the control scheduler, and a name look-up that records its requests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "interfaces/imap_client.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "net/web_client.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

// The HTML e-mail templates shipped in html/.
inline const char* const shipped_html_templates[] = {
    "email_missed.htm",    "email_mb_full.htm",   "email_black_call.htm",  "email_dom_black_call.htm",
    "email_extstatus.htm", "email_pwreset.htm",   "email_welcome.htm",     "email_cdr.htm",
    "email_usr_cdr.htm",   "email_ivr_cdr.htm",   "email_queue.htm",       "email_performance.htm",
    "email_voicemail.htm", "email_fax.htm",       "email_billing.htm",     "email_confstat.htm",
    "email_acd_connect.htm"};

// Runs the control timers due within the next seconds, in due order, as if
// that much time had passed (at most max_runs of them); timers armed
// meanwhile for later stay armed.
inline int advance_clock(int seconds, int max_runs = 1 << 30) {
    time_ns limit = time_ns_now() + time_ns_from_seconds(seconds);
    int ran = 0;
    for (;;) {
        mutex_lock(timer_mutex, "advance_clock", 1);
        bool due = !ctrl_scheduler.queue.empty() && ctrl_scheduler.queue.begin()->first <= limit;
        mutex_unlock(timer_mutex, "advance_clock", 2);
        if (!due || ran == max_runs) return ran;
        next(ctrl_scheduler);
        ran++;
    }
}

// Seconds until the timer is due, rounded; -1 when it is not armed.
inline int armed_seconds(const timeout& t) {
    return timeout_is_armed(t) ? int((timeout_remaining_ms(t) + 500) / 1000) : -1;
}

struct dns_question {
    std::string name, tag, type;
};
inline std::vector<dns_question> dns_questions;
inline void record_dns(const str& name, const str& tag, const str& type) {
    dns_questions.push_back({text_of(name), text_of(tag), text_of(type)});
}

class mail_fixture : public testing::Test {
  protected:
    void SetUp() override {
        register_tables();
        ctrl_load_registry();
        clear_mail_state();
        post_dns_request = record_dns;
        dns_questions.clear();
        // A quiet system: no sender or server unless a test sets one.
        set("email_smtp", "");
        set("email_from", "");
        set("email_global", "false");
        set("smtp_starttls", "true");
        set("email_user", "");
        set("email_pass", "");
    }
    void TearDown() override {
        clear_mail_state();
        post_dns_request = nullptr;
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            ctrl_write_setting(find_setting(str(it->first.c_str())), str(it->second.c_str()));
        while (advance_clock(100000) > 0) {
        }
    }
    void set(const char* name, const char* value) {
        int slot = find_setting(str(name));
        if (!saved.count(name)) saved[name] = text_of(get_setting_value(slot));
        ctrl_write_setting(slot, str(value));
    }
    static void clear_mail_state() {
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        imap_clients.clear();
        emails_sent = 0;
        emails_dropped = 0;
    }
    // The spool files present, by name.
    static std::vector<std::string> spool_files() {
        std::vector<std::string> names;
        std::error_code ignored;
        for (auto& e : std::filesystem::directory_iterator("mailqueue", ignored))
            names.push_back(e.path().filename().string());
        // By number, then the rest of the name.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::make_pair(std::atoi(a.c_str()), a) < std::make_pair(std::atoi(b.c_str()), b);
        });
        return names;
    }
    scratch_dir dir;
    std::map<std::string, std::string> saved;
};
