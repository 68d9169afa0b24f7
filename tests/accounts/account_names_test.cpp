// What the system says for accounts and callers: display names, caller
// numbers and endpoint ids, caller display texts and dialable forms, caller
// identification, languages and links, anonymous callers, durations, and
// date and time forms.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "accounts/account_kinds.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/caller_display.h"
#include "accounts/date_forms.h"
#include "accounts/languages.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "support/hex.h"

namespace {
namespace accounts_account_names {

// Number forms of a German domain: "0" + digits is "+49" + digits globally,
// and a "+49" number shows and dials as "0" + digits.
str to_global(int, const str& number) {
    if (str_char_at(number, 0) == '0') return str("+49") + str_from(number, 1);
    return number;
}
str to_local(int, const str& number) {
    if (str_equals_cstr(str_left(number, 3), "+49")) return str("0") + str_from(number, 3);
    return number;
}
int account_of_cell(int domain_id, const str& number) {
    int32_t row = find_row(cells, str("number"), number);
    int account = str_to_int(get(cells, row, "user"));
    return get_account_domain(account) == domain_id ? account : 0;
}
str german_anonymous(const str&, const str& entry, const str& language) {
    return str_equals_cstr(entry, "anonymous") && str_equals_cstr(language, "de") ? str("Anonym")
                                                                                  : str_empty;
}

class AccountNames : public ::testing::Test {
  protected:
    AccountNames() {
        hooks.normalize_phone_number = to_global;
        hooks.to_global_number = to_global;
        hooks.format_number_display = to_local;
        hooks.format_number_dialable = to_local;
        hooks.find_account_by_cell = account_of_cell;
        hooks.translate = german_anonymous;
    }
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");
    int ext = make_account(domain, "100 ann", "extensions");
    int row = str_to_int(get(users, ext, "id"));

    void set_typed(int account, const char* column, const char* value) {
        table& t = find_table(get(users, account, "type"));
        set_cell(t, str_to_int(get(users, account, "id")), column, str(value), true, false);
    }
};

TEST_F(AccountNames, DisplayNameByFormatAndType) {
    struct {
        const char* format;
        const char* first;
        const char* last;
        const char* shown;
    } cases[] = {
        {"l_space_f", "Ann", "Lee", "Lee Ann"},  {"f_comma_l", "Ann", "Lee", "Ann, Lee"},
        {"l_comma_f", "Ann", "Lee", "Lee, Ann"}, {"", "Ann", "Lee", "Ann Lee"},
        {"other", "Ann", "Lee", "Ann Lee"},      {"l_comma_f", "Ann", "", "Ann"},
        {"f_comma_l", "", "Lee", "Lee"},         {"l_space_f", "", "", "100"},
    };
    for (auto& c : cases) {
        set_cell(domains, domain, "display_format", str(c.format), true, false);
        set_typed(ext, "first_name", c.first);
        set_typed(ext, "display_name", c.last);
        EXPECT_EQ(text_of(get_account_display_name(ext)), c.shown) << c.format;
    }
    int hunt = make_account(domain, "200", "hunts");
    set_typed(hunt, "display", "Sales");
    int room = make_account(domain, "300", "conferences");
    set_typed(room, "name", "Board room");
    int card = make_account(domain, "400", "callingcards");
    int trunk = make_trunk(domain, "Carrier");
    int coline = make_account(domain, "500", "colines");
    set_typed(coline, "trunk", std::to_string(trunk).c_str());
    EXPECT_EQ(text_of(get_account_display_name(hunt)), "Sales");
    EXPECT_EQ(text_of(get_account_display_name(room)), "Board room");
    EXPECT_EQ(text_of(get_account_display_name(card)), "");
    EXPECT_EQ(text_of(get_account_display_name(coline)), "Carrier");
    EXPECT_EQ(text_of(get_account_display_name(0)), "");
}

TEST_F(AccountNames, AddressesAndNameAddresses) {
    set_typed(ext, "first_name", "Ann");
    EXPECT_EQ(text_of(get_account_address(ext)), "100@pbx.example.com");
    int second = find_row(user_alias, str("name"), str("ann"));
    EXPECT_EQ(text_of(get_account_uri(ext, second)), "sip:ann@pbx.example.com");
    EXPECT_EQ(text_of(make_domain_sip_uri(domain, str("7"))), "<sip:7@pbx.example.com>");
    str given("\"Own\" <sip:own@elsewhere>");
    std::string canonical = text_of(get_account_name_addr(ext, given));
    EXPECT_NE(canonical.find("Ann"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("sip:100@pbx.example.com"), std::string::npos) << canonical;
    set_cell(domains, domain, "canon", str_false, true, false);
    EXPECT_EQ(text_of(get_account_name_addr(ext, given)), text_of(given));
    EXPECT_EQ(text_of(get_account_name_addr(ext, str_empty)), canonical);
    // The display texts of the names, the primary's first even when it was
    // created second.
    set_cell(users, ext, "alias", str_from_int(second), true, false);
    EXPECT_EQ(text_of(get_account_alias_display(ext, true)), "ann");
    EXPECT_EQ(text_of(get_account_alias_display(ext, false)), "ann 100");
}

TEST_F(AccountNames, CallerNumbers) {
    int trunk_a = make_trunk(domain, "Alpha");
    int trunk_b = make_trunk(domain, "Beta");
    set_cell(trunks, trunk_b, "prefix", str("0301"), true, false);
    set_cell(domains, domain, "ani", str("0309"), true, false);
    set_cell(users, ext, "ani", str("alpha:0301 0302"), true, false);
    EXPECT_EQ(text_of(get_account_ani(ext)), "+49302");
    EXPECT_EQ(text_of(get_account_epid(ext, trunk_a, false)), "+49301");  // trunk names without case
    EXPECT_EQ(text_of(get_account_epid(ext, trunk_b, false)), "+49302");
    EXPECT_EQ(text_of(get_account_epid(ext, 0, false)), "+49302");
    // Only trunk entries: no plain number.
    set_cell(users, ext, "ani", str("Alpha:0301"), true, false);
    EXPECT_EQ(text_of(get_account_ani(ext)), "");
    // An agent group's list wins over the extension's own; an acdani that
    // names no agent group is ignored.
    int group = make_account(domain, "600", "acds");
    int hunt = make_account(domain, "601", "hunts");
    set_cell(users, group, "ani", str("0306"), true, false);
    set_cell(users, hunt, "ani", str("0307"), true, false);
    set_cell(users, ext, "ani", str("0305"), true, false);
    set_cell(users, ext, "acdani", str_from_int(group), true, false);
    EXPECT_EQ(text_of(get_account_ani(ext)), "+49306");
    set_cell(users, ext, "acdani", str_from_int(hunt), true, false);
    EXPECT_EQ(text_of(get_account_ani(ext)), "+49305");
    // Without lists of its own a trunk's prefix goes before the user name,
    // ahead of the domain's list.
    set_cell(users, ext, "ani", str_empty, true, false);
    EXPECT_EQ(text_of(get_account_epid(ext, trunk_b, false)), "+49301100");
    EXPECT_EQ(text_of(get_account_epid(ext, trunk_a, false)), "+49309");
    EXPECT_EQ(text_of(get_account_ani(ext)), "+49309");
}

TEST_F(AccountNames, EmergencyCallerNumbers) {
    int epid_trunk = make_trunk(domain, "Emergency");
    set_cell(trunks, epid_trunk, "use_epid", str_true, true, false);
    int plain_trunk = make_trunk(domain, "Plain");
    set_cell(users, ext, "ani", str("0305"), true, false);
    std::string epid = text_of(get_account_epid(ext, epid_trunk, true));
    EXPECT_EQ(epid.size(), 10u);
    EXPECT_EQ(epid.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(cell(users, ext, "epid"), epid);
    EXPECT_EQ(text_of(get_account_epid(ext, epid_trunk, true)), epid);  // generated once
    EXPECT_EQ(text_of(get_account_epid(ext, epid_trunk, false)), "+49305");
    // Without use_epid: the extension's eani, else the domain's, else the
    // ordinary caller number.
    EXPECT_EQ(text_of(get_account_epid(ext, plain_trunk, true)), "+49305");
    set_cell(domains, domain, "e911_ani", str("0112"), true, false);
    EXPECT_EQ(text_of(get_account_epid(ext, plain_trunk, true)), "+49112");
    set_typed(ext, "eani", "0110");
    EXPECT_EQ(text_of(get_account_epid(ext, plain_trunk, true)), "+49110");
    // A new endpoint id is never one an account has.
    for (int i = 0; i < 20; i++)
        EXPECT_NE(text_of(generate_epid()), epid);
}

TEST_F(AccountNames, CallerDisplay) {
    const std::string local = "<sip:0301@pbx.example.com>";
    struct {
        std::string party;
        const char* extra;
        const char* shown;
    } cases[] = {
        {"\"Bob\" " + local, "", "Bob (0301)"},
        {"\"0301\" " + local, "", "0301"},  // display equal to the number form
        {"\"Bob\" <sip:+4930@Far.example>", "", "Bob (030@far.example)"},
        {"<sip:+4930@far.example>", "100", "030@far.example"},  // no extra for foreign
        {local, "", "0301"},
        {local, "100", "0301 (100)"},
        {"<sip:+4930@far.example;user=phone>", "100", "030 (100)"},
        {"<sip:@pbx.example.com>", "", "Unknown"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(format_caller_display(str(c.party.c_str()), domain, str(c.extra))), c.shown)
            << c.party;
    set_cell(domains, domain, "lang_web", str("de"), true, false);
    EXPECT_EQ(text_of(format_caller_display(str("<sip:@pbx.example.com>"), domain, str_empty)),
              "Anonym");

    EXPECT_EQ(text_of(get_dialable_address(str("<sip:bob@far.example>"), domain)),
              "bob@pbx.example.com");
    EXPECT_EQ(text_of(get_dialable_address(str("<sip:+4930@far.example;user=phone>"), domain)), "030");
    EXPECT_EQ(text_of(get_dialable_address(str(local.c_str()), domain)), "0301");
    EXPECT_EQ(text_of(get_local_user(str("<sip:bob@far.example>"), domain)), "");
    EXPECT_EQ(text_of(get_local_user(str(local.c_str()), domain)), "0301");
    // An unknown host maps through "localhost" to its domain.
    int32_t alias = new_row(domain_alias, false);
    set_cell(domain_alias, alias, "domain", str_from_int(domain), false, false);
    set_cell(domain_alias, alias, "name", str("localhost"), true, false);
    EXPECT_EQ(text_of(get_local_user(str("<sip:bob@far.example>"), domain)), "bob");
}

TEST_F(AccountNames, CallerIdentification) {
    auto entry = [&](const char* number, const char* user, const char* first, const char* cmc) {
        int32_t r = new_row(adrbook, false);
        set_cell(adrbook, r, "domain", str_from_int(domain), false, false);
        set_cell(adrbook, r, "user", str(user), false, false);
        set_cell(adrbook, r, "number", str(number), false, false);
        set_cell(adrbook, r, "first", str(first), false, false);
        set_cell(adrbook, r, "cmc", str(cmc), true, false);
    };
    entry("+49301", "", "Shared", "77");
    entry("+49301", std::to_string(ext).c_str(), "Personal", "88");
    entry("+49302", "", "", "99");  // an entry without a name still gives its code
    int cell_owner = make_account(domain, "700", "extensions");
    set_typed(cell_owner, "first_name", "Carl");
    set_account_setting(cell_owner, str("cell_dis"), str("0303"));
    struct {
        const char* from;
        int account;
        const char* display;  // expected in the result
        const char* cmc;
    } cases[] = {
        {"<sip:0301@pbx.example.com>;tag=1", ext, "Personal", "88"},
        {"<sip:0301@pbx.example.com>;tag=1", cell_owner, "Shared", "77"},
        {"<sip:0302@pbx.example.com>", ext, "sip:+49302@pbx.example.com", "99"},
        {"<sip:0303@pbx.example.com>", ext, "Carl", ""},
        {"<sip:bob@far.example>;tag=5", ext, "sip:bob@far.example", ""},  // a foreign caller
    };
    for (auto& c : cases) {
        str cmc;
        std::string out = text_of(identify_caller(str(c.from), domain, c.account, cmc));
        EXPECT_NE(out.find(c.display), std::string::npos) << c.from << " -> " << out;
        EXPECT_EQ(out.find("tag="), std::string::npos) << c.from << " -> " << out;
        EXPECT_EQ(text_of(cmc), c.cmc) << c.from;
    }
    // A domain that keeps callers' own forms only has the host replaced.
    set_cell(domains, domain, "canon", str_false, true, false);
    str cmc;
    std::string kept =
        text_of(identify_caller(str("<sip:0301@PBX.example.com>;tag=9"), domain, ext, cmc));
    EXPECT_NE(kept.find("sip:0301@pbx.example.com"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Personal"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("tag="), std::string::npos) << kept;
}

TEST_F(AccountNames, LanguagesAndLinks) {
    set_setting("language_audio", "");
    set_setting("language_tones", "fr");
    EXPECT_EQ(text_of(get_domain_audio_language(domain)), "en");
    EXPECT_EQ(text_of(get_account_audio_language(ext, domain)), "en");
    EXPECT_EQ(text_of(get_account_language_or_default(ext)), "en");
    EXPECT_EQ(text_of(get_account_language_or_default(0)), "en");
    EXPECT_EQ(text_of(get_domain_tone_language(domain)), "fr");
    set_cell(domains, domain, "lang_audio", str("de"), true, false);
    set_cell(domains, domain, "lang_tones", str("nl"), true, false);
    EXPECT_EQ(text_of(get_account_audio_language(ext, domain)), "de");
    EXPECT_EQ(text_of(get_domain_tone_language(domain)), "nl");
    set_typed(ext, "lang_audio", "es");
    EXPECT_EQ(text_of(get_account_audio_language(ext, domain)), "es");
    EXPECT_EQ(text_of(get_account_language_or_default(ext)), "de");  // the account's own not read

    // No HTTP port is open here: the port is unknown and no ":" follows.
    EXPECT_EQ(text_of(expand_pre_placeholders(str("a {x-pre-http}/b {x-pre-http}"))),
              "a {x-pre-adr}/b {x-pre-http}");
    EXPECT_EQ(text_of(expand_pre_placeholders(str("plain"))), "plain");
    EXPECT_EQ(text_of(account_picture_url(str("http://base"), ext)), "");
    EXPECT_EQ(text_of(account_picture_img(str("http://base"), ext)), "");
    set_typed(ext, "picture", "{x-pre-http}/pic.png");
    EXPECT_EQ(text_of(account_picture_url(str("http://base"), ext)), "http://base/pic.png");
    EXPECT_EQ(text_of(account_picture_img(str("http://base"), ext)),
              "<img src=\"http://base/pic.png\" class=\"tiny\" "
              "onMouseOver=\"this.className='thumbnail'\" onMouseOut=\"this.className='tiny'\">");
}

TEST_F(AccountNames, AnonymousCallersAndTypeNames) {
    make_account(domain, "bob", "extensions");
    struct {
        const char* address;
        bool anonymous;
    } cases[] = {
        {"<sip:+49@far.example>", false},     {"<sip:12@far.example>", true},
        {"<sip:+@far.example>", true},        {"<sip:anonymous@far.example>", true},
        {"<sip:4+9@far.example>", true},      {"<sip:far.example>", true},
        {"<sip:Bob@pbx.example.com>", false},  // a local account, letters and all
        {"<sip:bob@far.example>", true},      {"<sip:123@far.example>", false},
    };
    for (auto& c : cases) {
        sip_address a{str(c.address)};
        EXPECT_EQ(is_anonymous_caller(a), c.anonymous) << c.address;
    }
    for (const char* type : account_types)
        EXPECT_TRUE(is_account_type_table(str(type))) << type;
    for (const char* type : {"Extensions", "", "users", "extension"})
        EXPECT_FALSE(is_account_type_table(str(type))) << type;
}

TEST(DurationWithUnit, Forms) {
    struct {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"7d", 604800},
        {" 90 m\t", 5400},
        {"45", 45},
        {"2D", 2},
        {"w", 0},
        {"", 0},
        {" \r\n", 0},
        {"3h", 10800},
        {"2w", 1209600},
        {"10s", 10},
        {"-1d", -86400},
        {"12abc", 12},
        // Beyond the range of seconds: the largest (smallest) value, not a
        // wrapped one that would turn a keep time into an instant deletion.
        {"5000w", 2147483647},
        {"-5000w", -2147483647 - 1},
        {"25000d", 2147483647},
    };
    for (auto& c : cases)
        EXPECT_EQ(parse_duration_with_unit(str(c.text)), c.seconds) << c.text;
}

// A zone on the 12-hour clock for the date forms.
str twelve_hour_zone(const str& zone, const str& name, const str& fallback) {
    return str_equals_cstr(zone, "GMT") && str_equals_cstr(name, "ampm") ? str("12") : fallback;
}

TEST(DateForms, ClockStylesAndDateOrders) {
    reset_account_hooks();
    struct {
        const char* time;
        bool twelve;
        const char* language;
        bool year;
        bool seconds;
        const char* shown;
    } cases[] = {
        {"1735065000", false, "de", true, false, "24.12.2024 18:30"},
        {"1735065000.250", false, "en", true, false, "2024/12/24 18:30"},
        {"1735065000", false, "en", false, false, "12/24 18:30"},
        {"1735065000", false, "de", false, true, "24.12 18:30:00"},
        {"1735065000", false, "fr", true, true, "2024/12/24 18:30:00"},
        {"1734998709", true, "en", false, false, "12/24 12:05A"},
        {"1734998709", true, "en", false, true, "12/24 12:05:09A"},
        {"1735043400", true, "en", false, false, "12/24 12:30P"},
        {"1735045620", true, "de", true, false, "2024/12/24 1:07P"},
        {"1735031700", true, "en", false, true, "12/24 09:15:00A"},
        {"1735074900", true, "en", false, true, "12/24 9:15:00P"},
        {"1735031700", true, "en", false, false, "12/24 9:15A"},
    };
    for (auto& c : cases) {
        reset_account_hooks();
        if (c.twelve) hooks.get_parameter = twelve_hour_zone;
        EXPECT_EQ(
            text_of(format_date_time(str(c.time), str("GMT"), str(c.language), c.year, c.seconds)),
            c.shown)
            << c.time << " " << c.language;
        if (c.seconds) {
            EXPECT_EQ(
                text_of(format_date_time_seconds(str(c.time), str("GMT"), str(c.language), c.year)),
                c.shown);
        }
    }
    reset_account_hooks();
    struct {
        const char* seconds;
        const char* shown;
    } durations[] = {{"59", "00:59"}, {"61", "01:01"},  {"3600", "1:00:00"}, {"36000", "10:00:00"},
                     {"", ""},        {"abc", "00:00"}, {"3725", "1:02:05"}};
    for (auto& d : durations)
        EXPECT_EQ(text_of(format_duration(str(d.seconds))), d.shown) << d.seconds;
}

}  // namespace accounts_account_names
}  // namespace
