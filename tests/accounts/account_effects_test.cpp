// Changes with their side effects: MAC rows with the redirect services,
// wake-up calls, do-not-disturb and forwarding notices, the web account
// actions, securing weak credentials, the change log's week, domain log
// levels, temporary files and synced contacts.
#include <gtest/gtest.h>

#include <algorithm>

#include "account_fixture.h"
#include "accounts/account_actions.h"
#include "accounts/account_settings.h"
#include "accounts/address_book.h"
#include "accounts/change_log.h"
#include "accounts/domain_log_levels.h"
#include "accounts/password_rules.h"
#include "accounts/registrations.h"
#include "accounts/secure_credentials.h"
#include "accounts/temp_files.h"
#include "base/log_memory.h"
#include "base/time_text.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table_loading.h"
#include "support/hex.h"

namespace {
namespace accounts_account_effects {

// What the hooks were given, one line per call.
std::vector<std::string> seen;

// Each fake hook below writes through here, so the order of the lines is the order of the calls
// across all hooks.
void record(const std::string& line) {
    seen.push_back(line);
}
// Carries the domain and not the account, because the redirect services are told about a MAC per
// domain.
void redirect(int domain_id, const str& mac, bool add) {
    record("redirect " + std::to_string(domain_id) + " " + text_of(mac) + (add ? " add" : " remove"));
}
// Leaves out the two unnamed arguments; the tests check only the account, the kind and the due
// time.
void schedule(time_ms due, int account, const str& kind, const str&, int) {
    record("schedule " + std::to_string(account) + " " + text_of(kind) + " " + std::to_string(due));
}
void unschedule(int account, const str& kind, int) {
    record("unschedule " + std::to_string(account) + " " + text_of(kind));
}
// Stands in for the clock: the due time is hour * 100 + minute, so "7:05" gives 705 and "0:00"
// gives 0. The expected lines therefore depend on neither the current time nor a time zone.
time_ms at_time_of_day(const str& time_of_day, const str&) {
    return time_ms(str_to_int(str_field(time_of_day, 0, ':')) * 100 +
                   str_to_int(str_field(time_of_day, 1, ':')));
}
void account_state(int account, const str& setting) {
    record("state " + std::to_string(account) + " " + text_of(setting));
}
// The flags are written in a fixed order and a flag that is false adds nothing, so a call with
// only dnd set reads "features 5 dnd" for account 5.
void feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn, int) {
    record("features " + std::to_string(account) + (dnd ? " dnd" : "") + (cfa ? " cfa" : "") +
           (cfb ? " cfb" : "") + (cfn ? " cfn" : ""));
}
void csta(int account, const str& setting, const str& value) {
    record("csta " + std::to_string(account) + " " + text_of(setting) + "=" + text_of(value));
}
// "in" and "out" follow the logged_in argument, which runs opposite to do-not-disturb: switching
// it on is recorded as "out".
void agent_record(int account, const str& reason, bool logged_in) {
    record("agents " + std::to_string(account) + " " + text_of(reason) + (logged_in ? " in" : " out"));
}
// Reports success to the caller, as logout_all does, so the tests don't cover what happens when
// the login fails.
bool login_all(int account) {
    record("login " + std::to_string(account));
    return true;
}
bool logout_all(int account) {
    record("logout " + std::to_string(account));
    return true;
}
// The registration number shows whether one phone was addressed or, with 0, the account without a
// particular one. The last two arguments are not recorded.
void notify(int account, int registration, const str& event, const str&, const str&) {
    record("notify " + std::to_string(account) + " " + std::to_string(registration) + " " +
           text_of(event));
}

// For checks where other calls or another order are acceptable. Tests that must rule out extra
// calls compare the whole vector instead.
bool seen_line(const std::string& line) {
    return std::find(seen.begin(), seen.end(), line) != seen.end();
}

class AccountEffects : public ::testing::Test {
  protected:
    // The body runs after the member initialisers further down, so clearing here drops both the
    // lines of the previous test and whatever making the domains and the account recorded.
    AccountEffects() {
        seen.clear();
        hooks.update_redirect_macs = redirect;
        hooks.schedule_call = schedule;
        hooks.unschedule_call = unschedule;
        hooks.next_time_of_day = at_time_of_day;
        hooks.notify_account_state = account_state;
        hooks.notify_feature_events = feature_events;
        hooks.csta_notify_account_setting = csta;
        hooks.record_agent_login_all = agent_record;
        hooks.agent_login_all = login_all;
        hooks.agent_logout_all = logout_all;
        hooks.send_account_notify = notify;
    }
    // The logging switch and the level of each category are global and outlive the store.
    // Resetting them here also covers tests that a fatal check ended early.
    ~AccountEffects() override {
        logging_active = false;
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("0"));
    }
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");
    int ext = make_account(domain, "100", "extensions");
    // An account has two row numbers: ext in users, and this one in extensions, taken from the
    // "id" cell of the users row. Calls take ext, while stored settings are read with row. The
    // order of declaration matters, as ext needs domain and row needs ext.
    int row = str_to_int(get(users, ext, "id"));

    // Maps each MAC to its password. Two rows with the same address would merge into one entry, so
    // the test for duplicates counts rows instead.
    std::map<std::string, std::string> macs_of(int account) {
        std::map<std::string, std::string> out;
        for (int32_t r : select_rows(macs, str("user"), str_from_int(account)))
            out[cell(macs, r, "adr")] = cell(macs, r, "pass");
        return out;
    }
    // Adds a registration the account made for itself: "fuser" and "tuser" are both the account.
    // An empty event stands for a phone's own binding, another one for a subscription. The start
    // lies 60 seconds back, so that ending it adds a known time to the total.
    int binding(int account, const char* event) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "event", str(event), false, false);
        set_cell(registrations, r, "start", registration_time_text(time_ms_now() - 60000), true,
                 false);
        return r;
    }
};

TEST_F(AccountEffects, MacRowsKeepTheirPasswords) {
    // Colons, hyphens and case are dropped on the way in: both spellings are stored as twelve
    // upper-case digits, joined by one space.
    EXPECT_TRUE(set_account_setting(ext, str("mac"), str("00:0b:82:aa:bb:cc 00-0B-82-11-22-33")));
    EXPECT_EQ(cell(extensions, row, "mac"), "000B82AABBCC 000B82112233");
    auto first = macs_of(ext);
    // Must be fatal: operator[] on the map would otherwise add an empty entry for a missing MAC,
    // and the later checks would compare with that.
    ASSERT_EQ(first.size(), 2u);
    for (auto& [mac, pass] : first)
        EXPECT_EQ(pass.size(), 16u) << mac;
    EXPECT_NE(first["000B82AABBCC"], first["000B82112233"]);
    EXPECT_TRUE(seen_line("redirect " + std::to_string(domain) + " 000B82AABBCC add"));
    EXPECT_TRUE(seen_line("redirect " + std::to_string(domain) + " 000B82112233 add"));

    // The same list again: the same passwords, nothing sent.
    seen.clear();
    // The list is compared after it has been normalised, so lower case without separators counts
    // as no change.
    EXPECT_TRUE(set_account_setting(ext, str("mac"), str("000b82aabbcc 000b82112233")));
    EXPECT_EQ(macs_of(ext), first);
    EXPECT_TRUE(seen.empty());

    // Down to one: only the other one is deregistered.
    EXPECT_TRUE(set_account_setting(ext, str("mac"), str("000B82AABBCC")));
    // Comparing the whole vector also shows that the MAC that stays isn't registered a second
    // time.
    EXPECT_EQ(seen, (std::vector<std::string>{"redirect " + std::to_string(domain) +
                                              " 000B82112233 remove"}));
    // The remaining row keeps its first password; a new one would lock out a phone that already
    // uses the old one.
    EXPECT_EQ(macs_of(ext),
              (std::map<std::string, std::string>{{"000B82AABBCC", first["000B82AABBCC"]}}));

    // A MAC listed twice gets one row.
    EXPECT_TRUE(set_account_setting(ext, str("mac"), str("000B82AABBCC 00:0b:82:aa:bb:cc")));
    // Counts rows directly, because macs_of would hide a second row with the same address.
    EXPECT_EQ(count(macs, str("adr"), str("000B82AABBCC")), 1);
    EXPECT_EQ(cell(extensions, row, "mac"), "000B82AABBCC");

    // "*", "?" and "$" are stored as they are and leave no rows.
    for (const char* word : {"*", "?", "$", ""}) {
        // Each word removes the row, so the MAC is put back before the next one. The clear that
        // follows drops the line for this step and leaves only the removal to compare.
        EXPECT_TRUE(set_account_setting(ext, str("mac"), str("000B82AABBCC")));
        seen.clear();
        EXPECT_TRUE(set_account_setting(ext, str("mac"), str(word)));
        EXPECT_EQ(cell(extensions, row, "mac"), word);
        EXPECT_TRUE(macs_of(ext).empty()) << word;
        EXPECT_EQ(seen, (std::vector<std::string>{"redirect " + std::to_string(domain) +
                                                  " 000B82AABBCC remove"}));
    }
}

TEST_F(AccountEffects, MacOfAnotherDomainIsRefused) {
    int same = make_account(domain, "101", "extensions");
    int foreign = make_account(other, "100", "extensions");
    // The other domain takes the MAC first. It is matched below in lower case, so the comparison
    // must use the normalised form.
    ASSERT_TRUE(set_account_setting(foreign, str("mac"), str("000B82AABBCC")));
    ASSERT_TRUE(set_account_setting(ext, str("mac"), str("0004F2000001")));
    // Holds the password as well, so the comparison after the refusal also notices a row that was
    // deleted and made again.
    auto before = macs_of(ext);
    seen.clear();
    start_log_capture();
    // The first MAC of the list is free and only the second is taken. The refusal must cover the
    // whole list: the cell, the rows and the redirect services stay as they were.
    EXPECT_FALSE(set_account_setting(ext, str("mac"), str("0004f2000002 000b82aabbcc")));
    EXPECT_EQ(cell(extensions, row, "mac"), "0004F2000001");
    EXPECT_EQ(macs_of(ext), before);
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(captured_log().find("MAC 000B82AABBCC already used in domain other.example.com"),
              std::string::npos)
        << captured_log();
    // Accounts of one domain may share a phone.
    EXPECT_TRUE(set_account_setting(same, str("mac"), str("0004F2000001")));
    // One row for each of the two accounts, since rows belong to an account and not to the phone
    // alone.
    EXPECT_EQ(count(macs, str("adr"), str("0004F2000001")), 2);
}

TEST_F(AccountEffects, WakeUpCalls) {
    // The cases run in order on one account, and each starts from the value the one before left.
    // The first has nothing to unschedule, and the second empty value makes no call because the
    // first already cancelled. Without a colon the last two digits are the minutes: "730" gives
    // 7:30 and "0645" gives 6:45. Unlike do-not-disturb, an unchanged time is still scheduled
    // again.
    struct {
        const char* value;
        const char* stored;
        std::vector<std::string> calls;
    } cases[] = {
        {"730", "7:30", {"schedule ACC wakeup 730"}},
        {"0645", "6:45", {"unschedule ACC wakeup", "schedule ACC wakeup 645"}},
        {"7:5", "7:05", {"unschedule ACC wakeup", "schedule ACC wakeup 705"}},
        {"7:05", "7:05", {"unschedule ACC wakeup", "schedule ACC wakeup 705"}},  // unchanged
        {"", "", {"unschedule ACC wakeup"}},
        {"", "", {}},
        {"x:y", "0:00", {"schedule ACC wakeup 0"}},
    };
    for (auto& c : cases) {
        seen.clear();
        EXPECT_TRUE(set_account_setting(ext, str("wakeup"), str(c.value)));
        EXPECT_EQ(cell(extensions, row, "wakeup"), c.stored) << c.value;
        std::vector<std::string> expected;
        // Copies the line, because replace edits it in place. Each expected line has to contain
        // "ACC", otherwise find gives npos and replace throws.
        for (std::string line : c.calls)
            expected.push_back(line.replace(line.find("ACC"), 3, std::to_string(ext)));
        EXPECT_EQ(seen, expected) << c.value;
    }
}

TEST_F(AccountEffects, NoticesOfForwardingAndDoNotDisturb) {
    std::string a = std::to_string(ext);
    // The flags in a "features" line name the setting that changed, not what is active: switching
    // dnd off still sends "dnd", and setting cfb while cfa is "200" sends only "cfb". A new
    // cfn_timeout counts as a change of cfn. The order of the calls is part of the check.
    struct {
        const char* column;
        const char* value;
        std::vector<std::string> calls;
    } cases[] = {
        {"dnd",
         "true",
         {"state " + a + " dnd", "features " + a + " dnd", "agents " + a + " dnd out",
          "csta " + a + " dnd=true"}},
        {"dnd", "true", {}},  // unchanged: no notice
        {"dnd",
         "false",
         {"state " + a + " dnd", "features " + a + " dnd", "agents " + a + " dnd in",
          "csta " + a + " dnd=false"}},
        {"cfa",
         "200",
         {"state " + a + " redirect", "features " + a + " cfa", "csta " + a + " cfa=200"}},
        {"cfb",
         "201",
         {"state " + a + " redirect", "features " + a + " cfb", "csta " + a + " cfb=201"}},
        {"cfn_timeout",
         "25",
         {"state " + a + " redirect", "features " + a + " cfn", "csta " + a + " cfn_timeout=25"}},
        {"agent_login", "TRUE", {"login " + a}},
        {"agent_login", "no", {"logout " + a}},
    };
    for (auto& c : cases) {
        seen.clear();
        // Read before the call, because "agent_login" only triggers a login or logout and has to
        // leave this cell alone.
        std::string before = cell(extensions, row, c.column);
        EXPECT_TRUE(set_account_setting(ext, str(c.column), str(c.value)));
        EXPECT_EQ(seen, c.calls) << c.column << "=" << c.value;
        if (std::string(c.column) == "agent_login") {
            EXPECT_EQ(cell(extensions, row, c.column), before);  // nothing stored
        }
    }
    // Only extensions have these settings.
    int hunt = make_account(domain, "300", "hunts");
    seen.clear();
    EXPECT_FALSE(set_account_setting(hunt, str("dnd"), str_true));
    EXPECT_TRUE(seen.empty());
}

TEST_F(AccountEffects, WebActions) {
    // Two phones, one subscription of the account itself and one watcher make up the four kinds of
    // row that the actions below have to tell apart or delete together.
    int phone1 = binding(ext, "");
    int phone2 = binding(ext, "");
    int subscription = binding(ext, "dialog");
    int32_t watcher = new_row(registrations, false);  // another phone watching it
    // Only "tuser" is set: the row points at the account but wasn't made by it.
    set_cell(registrations, watcher, "tuser", str_from_int(ext), false, false);
    set_cell(registrations, watcher, "event", str("presence"), true, false);
    int hunt = make_account(domain, "300", "hunts");
    // Gives the hunt group a binding, so that the silence below is due to its type and not to a
    // lack of phones.
    binding(hunt, "");

    seen.clear();
    reboot_account_phones(hunt);
    resync_account_phones(hunt);
    reboot_account_phones(0);
    EXPECT_TRUE(seen.empty());
    resync_account_phones(ext);
    std::string a = std::to_string(ext);
    // A resync sends one notice for each phone binding. The subscription and the watcher get none.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "notify " + a + " " + std::to_string(phone1) + " check-sync;reboot=false",
                  "notify " + a + " " + std::to_string(phone2) + " check-sync;reboot=false"}));
    seen.clear();
    reboot_account_phones(ext);
    // A reboot sends a single notice with registration 0, where the resync addressed each phone by
    // its own row.
    EXPECT_EQ(seen, (std::vector<std::string>{"notify " + a + " 0 check-sync;reboot=true"}));

    start_log_capture();
    disable_account(ext);
    EXPECT_EQ(cell(users, ext, "disabled"), "true");
    // Disabling deletes more than the phones: the account's subscription goes too, and so does the
    // watcher's row, which names it only in "tuser".
    for (int r : {phone1, phone2, subscription, int(watcher)})
        EXPECT_FALSE(row_exists(registrations, r)) << r;
    // Each phone binding began 60 seconds ago, so ending both adds about 120. The bound of 119
    // leaves a second of slack, and slower runs only raise the total.
    EXPECT_GE(str_to_int(get(extensions, row, "total_reg")), 119);  // two bindings of 60 s
    // The name can't be looked up while the account is disabled. Enabling it further down brings
    // the name back without setting it again.
    EXPECT_EQ(find_account(domain, str("100")), 0);
    EXPECT_NE(captured_log().find("Disable user initiated from the web interface on user id " + a),
              std::string::npos);
    disable_account(hunt);  // other types keep their registrations
    EXPECT_EQ(count(registrations, str("fuser"), str_from_int(hunt)), 1);
    enable_account(ext);
    EXPECT_EQ(cell(users, ext, "disabled"), "false");
    EXPECT_EQ(find_account(domain, str("100")), ext);
    // This account was never disabled; enabling it still writes "false" into the cell.
    int fresh = make_account(domain, "400", "orbits");
    enable_account(fresh);
    EXPECT_EQ(cell(users, fresh, "disabled"), "false");
    int rows = count_rows(users);
    // Ids without an account must not create a users row, which the unchanged count shows.
    disable_account(9999);
    enable_account(0);
    EXPECT_EQ(count_rows(users), rows);
}

TEST_F(AccountEffects, SecuringCredentials) {
    set_setting("password_policy", "medium");
    const char* strong_pass = "Kq7#xZ2!mP9@";
    const char* strong_pin = "1357";
    // Each case stores three secrets, and "logged" names those that must be replaced. Under
    // "medium" the passwords "1234" and "abc" and the PIN "1111" are replaced, while "1357" stays.
    struct {
        const char* password;
        const char* web_pass;
        const char* pin;
        const char* logged;  // the bracket of the change-log entry, or empty
    } cases[] = {
        {"1234", strong_pass, strong_pin, "SIP"}, {"", "", "1111", "SIP HTTP PIN"},
        {strong_pass, "abc", "", "HTTP PIN"},  // an empty PIN is weak to this action
        {strong_pass, "abc", strong_pin, "HTTP"}, {strong_pass, strong_pass, strong_pin, ""},
    };
    form_session s;
    // These two values reappear in the cells "a" and "w" of the log entry.
    set_session_variable(s, "ipadr", str("192.0.2.7"));
    set_session_variable(s, "login_name", str("admin"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.logged);
        set_cell(extensions, row, "password", str(c.password), false, false);
        set_cell(extensions, row, "web_pass", str(c.web_pass), false, false);
        set_cell(extensions, row, "mb_pin", str(c.pin), true, false);
        // Empties the history, so that finding the new password there proves this run added it.
        set_cell(extensions, row, "sip_hist", str_empty, true, false);
        int entries = count(extlog, str("u"), str_from_int(ext));
        secure_account_credentials(ext, s);
        // Serves as the expected text and as the source of the three flags below: "SIP HTTP PIN"
        // sets all of them, and an empty bracket sets none and expects no log entry.
        std::string bracket(c.logged);
        EXPECT_EQ(count(extlog, str("u"), str_from_int(ext)), entries + (bracket.empty() ? 0 : 1));
        if (!bracket.empty()) {
            int32_t entry = last_where(extlog, str("u"), str_from_int(ext));
            EXPECT_EQ(cell(extlog, entry, "m"),
                      "Secure extension by settings passwords and PIN (" + bracket + ")");
            EXPECT_EQ(cell(extlog, entry, "a"), "192.0.2.7");
            EXPECT_EQ(cell(extlog, entry, "w"), "admin");
        }
        bool sip = bracket.find("SIP") != std::string::npos;
        bool web = bracket.find("HTTP") != std::string::npos;
        bool pin = bracket.find("PIN") != std::string::npos;
        std::string new_pass = cell(extensions, row, "password");
        // Checks both directions: a secret named in the bracket must differ from the old one, and
        // one that isn't named must be untouched.
        EXPECT_EQ(new_pass == c.password, !sip);
        if (sip) {
            EXPECT_EQ(new_pass.size(), 16u);
            // The history has to know the generated password too, or it could be chosen again
            // later.
            EXPECT_TRUE(is_password_in_history(row, str("sip_hist"), str(new_pass.c_str())));
        }
        EXPECT_EQ(cell(extensions, row, "web_pass") == c.web_pass, !web);
        std::string new_pin = cell(extensions, row, "mb_pin");
        EXPECT_EQ(new_pin == c.pin, !pin);
        if (pin) {
            EXPECT_EQ(new_pin.size(), 10u);
            EXPECT_EQ(new_pin.find_first_not_of("0123456789"), std::string::npos);
        }
    }
    // Without a policy every secret counts as strong: nothing is replaced.
    set_setting("password_policy", "none");
    // "medium" replaced "1234" above, whereas here even a single character is kept and no entry is
    // written.
    set_cell(extensions, row, "password", str("1"), true, false);
    int entries = count(extlog, str("u"), str_from_int(ext));
    secure_account_credentials(ext, s);
    EXPECT_EQ(cell(extensions, row, "password"), "1");
    EXPECT_EQ(count(extlog, str("u"), str_from_int(ext)), entries);
    // Account 0 has no password to judge, so the answer is false even while the policy is "none".
    EXPECT_FALSE(is_account_password_strong(0, str("password")));
    // Other account types are skipped.
    set_setting("password_policy", "medium");
    int group = make_account(domain, "600", "acds");
    secure_account_credentials(group, s);
    EXPECT_EQ(count(extlog, str("u"), str_from_int(group)), 0);
}

TEST_F(AccountEffects, ChangeLogKeepsAWeek) {
    // 7 * 24 * 3600 * 1000 milliseconds.
    const time_ms week = 604800000ull;
    // Read once and used both for the entries and for pruning, so the entry at the limit is
    // exactly a week old however long the set-up takes.
    time_ms now = time_ms_now();
    int neighbour = make_account(domain, "101", "extensions");
    // Writes an entry directly, without log_extension_change, because that would set the current
    // time and prune the log as well.
    auto entry = [&](int account, const std::string& t, const char* m) {
        int32_t r = new_row(extlog, false);
        set_cell(extlog, r, "u", str_from_int(account), false, false);
        set_cell(extlog, r, "t", str(t.c_str()), false, false);
        set_cell(extlog, r, "m", str(m), true, false);
        return r;
    };
    auto at = [](time_ms t) { return text_of(time_ms_format(t)); };
    // In row order: unreadable, older than a week, exactly a week, then an
    // old one behind the kept one (the clock was set back).
    int unreadable = entry(ext, "", "empty");
    int garbage = entry(ext, "yesterday", "garbage");
    int old = entry(ext, at(now - week - 1), "old");
    int edge = entry(ext, at(now - week), "edge");
    int behind = entry(ext, at(now - 2 * week), "behind");
    int others = entry(neighbour, at(now - 3 * week), "neighbour");
    // Pruning goes through the account's entries in row order, deletes those that are too old or
    // have no readable time, and stops at the first one it keeps. One millisecond past a week is
    // deleted and exactly a week stays. The two-week-old entry behind it therefore survives, and
    // another account's entry isn't touched at three weeks.
    prune_extension_log(ext, now);
    for (int r : {unreadable, garbage, old})
        EXPECT_FALSE(row_exists(extlog, r)) << r;
    for (int r : {edge, behind, others})
        EXPECT_TRUE(row_exists(extlog, r)) << r;

    // A writer without a login leaves address and name empty; one entry file
    // holds all five cells.
    form_session nobody;
    // The next write comes at least a millisecond later, so the edge entry
    // is then older than a week.
    while (time_ms_now() <= now) {
    }
    // Writing an entry prunes the log too, which is what the checks at the end of this test rely
    // on.
    log_extension_change(ext, nobody, str("Reset extension"));
    int32_t last = last_where(extlog, str("u"), str_from_int(ext));
    EXPECT_EQ(cell(extlog, last, "m"), "Reset extension");
    EXPECT_EQ(cell(extlog, last, "a"), "");
    EXPECT_EQ(cell(extlog, last, "w"), "");
    time_ms written = time_ms_parse(get(extlog, last, "t"));
    // The time cell has to survive formatting and parsing without falling below the moment taken
    // at the start.
    EXPECT_GE(written, now);
    // Reads the table again from its files, so the cells checked next come from the disk and not
    // from memory.
    load_table(extlog, str("extlog"));  // what the next start reads back
    EXPECT_EQ(cell(extlog, last, "m"), "Reset extension");
    EXPECT_EQ(cell(extlog, last, "u"), std::to_string(ext));
    // The write came a moment later: the edge entry went, and with it the
    // old one behind it; the other account's entries stay.
    for (int r : {unreadable, garbage, old, edge, behind})
        EXPECT_FALSE(row_exists(extlog, r)) << r;
    EXPECT_TRUE(row_exists(extlog, others));
}

TEST_F(AccountEffects, DomainLogLevels) {
    memory_log& log = get_domain_log(domain);
    for (int c = 0; c < LOG_CATEGORIES; c++)  // domain ids come back in every test
        log.thresholds[c] = 0;
    // The cases add up, because a category keeps its level until an entry names it: app stays 5 in
    // the third case, and config is still 3 in the last. A length above 500 is cut to 500, and one
    // that is no number gives 0. As a level, "true" in any case counts as 5 and "on" as 0. "tftp"
    // sets the provisioning category.
    struct {
        const char* text;
        int category;
        int threshold;
        int length;  // -2: not checked
    } cases[] = {
        {"length=900", LOG_SIP, 0, 500},
        {"length=20 sip=7 app=5", LOG_SIP, 7, 20},
        {"length=abc", LOG_APP, 5, 0},
        {"sip=true", LOG_SIP, 5, -2},
        {"sip=TRUE", LOG_SIP, 5, -2},
        {"sip=on", LOG_SIP, 0, -2},
        {"sip=9 sip", LOG_SIP, 0, -2},  // a later entry wins; a bare name is empty
        {"SIP=7", LOG_SIP, 0, -2},      // names are lower-case
        {"tftp=9", LOG_PROV, 9, -2},
        {"lync==4=", LOG_LYNC, 0, -2},  // the value "4=" is no number
        {"   config=3     trunk=2  ", LOG_CONFIG, 3, -2},
        {"sip_register=9 unknown=4", LOG_SIP, 0, -2},
        {"", LOG_CONFIG, 3, -2},  // nothing changes
    };
    for (auto& c : cases) {
        set_domain_log_levels(domain, str(c.text));
        EXPECT_EQ(log.thresholds[c.category].load(), c.threshold) << c.text;
        // Only the first three cases give a length, so the others leave the capacity unchecked.
        if (c.length != -2) {
            EXPECT_EQ(log.capacity.load(), c.length) << c.text;
        }
    }
    // Set together with config, across several spaces, and kept through the two cases after it.
    EXPECT_EQ(log.thresholds[LOG_TRUNK].load(), 2);
    // Levels belong to one domain: setting sip here must not change the log of the other one.
    EXPECT_EQ(get_domain_log(other).thresholds[LOG_SIP].load(), 0);
}

TEST_F(AccountEffects, TemporaryFiles) {
    write_whole("recordings/conf1.wav", "1");
    write_whole("recordings/conf2.wav", "2");
    write_whole("recordings/kept.wav", "3");
    write_whole("outside.wav", "4");
    add_wiper_file(domain, str("c:1"), str("recordings/conf1.wav"));
    add_wiper_file(domain, str("c:1"), str("recordings/gone.wav"));
    add_wiper_file(other, str("c:2"), str("recordings/conf2.wav"));
    add_wiper_file(domain, str("record"), str("recordings/kept.wav"));
    // The list accepts a path that leads out of the folder; the check comes only when the file is
    // to be deleted.
    add_wiper_file(domain, str("c:3"), str("recordings/../outside.wav"));
    // Listing a file again moves it to the new context and keeps its domain.
    add_wiper_file(domain, str("c:2"), str("recordings/conf1.wav"));
    int32_t moved = find_row(wipers, str("name"), str("recordings/conf1.wav"));
    EXPECT_EQ(cell(wipers, moved, "context"), "c:2");
    EXPECT_EQ(cell(wipers, moved, "domain"), std::to_string(domain));
    // Six calls but five rows, since the last call changed an existing one.
    EXPECT_EQ(count_rows(wipers), 5);

    // A context without files leaves the list as it is.
    wipe_context_files(str("c:9"));
    EXPECT_EQ(count_rows(wipers), 5);
    start_log_capture();
    wipe_context_files(str("c:1"));  // a missing file: logged, its row still deleted
    EXPECT_NE(captured_log().find("Cannot remove file recordings/gone.wav"), std::string::npos);
    // The context alone decides: it removes the file moved here from "c:1" and also the one listed
    // for the other domain.
    wipe_context_files(str("c:2"));
    EXPECT_FALSE(exists("recordings/conf1.wav"));
    EXPECT_FALSE(exists("recordings/conf2.wav"));
    // What remains is the "record" row and the path that leads outside.
    EXPECT_EQ(count_rows(wipers), 2);

    // At start-up: every file but those of "record" removed, the list emptied.
    wipe_all_files();
    EXPECT_TRUE(exists("recordings/kept.wav"));
    EXPECT_TRUE(exists("outside.wav"));  // never outside the recordings folder
    EXPECT_EQ(count_rows(wipers), 0);
    add_wiper_file(domain, str("c:4"), str("recordings/new.wav"));
    // Row numbers start again at 1 once the list has been emptied.
    EXPECT_EQ(find_row(wipers, str("name"), str("recordings/new.wav")), 1);
}

TEST_F(AccountEffects, SyncedContacts) {
    // Without this hook the numbers would not get the +49 form checked below.
    hooks.normalize_phone_number = normalize_german_number;
    str d = str_from_int(domain), u = str_from_int(ext);
    // The last three arguments are number, number2 and mobile. "(030) 123-45" becomes "+493012345"
    // and "0171 / 555" becomes "+49171555", while "display_number" keeps the text as typed. An
    // empty number stays empty.
    store_synced_contact(d, u, str("Ann"), str("Lee"), str("(030) 123-45"), str(""),
                         str("0171 / 555"));
    store_synced_contact(d, u, str("Bob"), str("Ray"), str("030 ext. 9"), str("+49 30 1"), str(""));
    ASSERT_EQ(count_rows(synced_contacts), 2);
    // The row number is kept for the checks after the update, which thereby show that the same row
    // was changed and not replaced.
    int32_t ann = find_row(synced_contacts, str("first"), str("Ann"));
    EXPECT_EQ(cell(synced_contacts, ann, "display_number"), "(030) 123-45");
    EXPECT_EQ(cell(synced_contacts, ann, "number"), "+493012345");
    EXPECT_EQ(cell(synced_contacts, ann, "number2"), "");
    EXPECT_EQ(cell(synced_contacts, ann, "mobile"), "+49171555");
    int32_t bob = find_row(synced_contacts, str("first"), str("Bob"));
    EXPECT_EQ(cell(synced_contacts, bob, "number"), "030 ext. 9");  // a letter: unchanged
    EXPECT_EQ(cell(synced_contacts, bob, "number2"), "+49301");

    // The same names again update the row; names differing in case, or of
    // another account, get rows of their own.
    store_synced_contact(d, u, str("Ann"), str("Lee"), str("030 999"), str(""), str(""));
    EXPECT_EQ(count_rows(synced_contacts), 2);
    EXPECT_EQ(cell(synced_contacts, ann, "number"), "+4930999");
    // An update writes all the numbers: the empty argument clears the mobile number stored before.
    EXPECT_EQ(cell(synced_contacts, ann, "mobile"), "");
    store_synced_contact(d, u, str("ANN"), str("LEE"), str("1"), str(""), str(""));
    store_synced_contact(d, str("77"), str("Ann"), str("Lee"), str("2"), str(""), str(""));
    // First the two original rows, then one for the upper-case name and one for account 77. The
    // row of the first contact keeps its number from the update.
    EXPECT_EQ(count_rows(synced_contacts), 4);
    EXPECT_EQ(cell(synced_contacts, ann, "number"), "+4930999");
    // Nothing of them reaches the disk.
    EXPECT_EQ(run("ls -R . | grep -ci synced || true"), "0");
}

}  // namespace accounts_account_effects
}  // namespace
