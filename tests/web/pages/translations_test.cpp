// The translation dictionary: fallbacks, the empty translation, the file's
// round trip, a missing file, placeholders, and the dictionary service off.
#include "web/pages/translations.h"

#include "base/files.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_pages_translations {

using namespace web_test;

// Each test builds up the translation dictionary, entry by entry with dictionary_set or as a whole
// file with parse_translations, and reads it back. dictionary_get and translate take a file, an
// entry and a language; translate also tries fallbacks and logs a miss, and translate_for_session
// fills placeholders from the session of a connection. Loading and saving go through the html
// folder that set_web_html_directory names, so a test picks the folder before it calls either.
class translations : public web_fixture {};

// The stored "{}" marks a translation that is empty on purpose: German reads back as "" and does
// not fall through to the English "Title".
TEST_F(translations, fallbacks_and_the_empty_translation) {
    dictionary_set(str(""), str("save"), str("en"), str("Save"));
    dictionary_set(str("a.htm"), str("title"), str("de"), str("{}"));
    dictionary_set(str("a.htm"), str("title"), str("en"), str("Title"));
    dictionary_set(str("menu.htm"), str("item"), str("en"), str("Item"));
    restart_log_capture();
    // Neither b.htm nor German has "save", so the lookup ends at the English entry filed under the
    // empty file name.
    EXPECT_EQ(text_of(translate(str("b.htm"), str("save"), str("de"))), "Save");
    EXPECT_EQ(text_of(translate(str("a.htm"), str("title"), str("de"))), "");
    EXPECT_EQ(text_of(dictionary_get(str("a.htm"), str("title"), str("de"))), "");
    // The part before the # replaces the file x.htm, and the empty language ends at English.
    EXPECT_EQ(text_of(translate(str("x.htm"), str("menu.htm#item"), str(""))), "Item");
    EXPECT_TRUE(get_log_entries().entries.empty());
    EXPECT_EQ(text_of(translate(str("x.htm"), str("none"), str(""))), "");
    EXPECT_EQ(text_of(get_log_entries().entries.back().message), "Dictionary: Item x.htm none not found");
}

TEST_F(translations, file_round_trip) {
    // The columns are file, entry, then one for each language of the first row. An empty file
    // column repeats the file above, so "x" belongs to b.htm. Quoted fields may hold line breaks,
    // and a doubled quote stands for one.
    str text(
        "\t\ten\tde\tfr\r\n\tok\tOK\tGut\t\r\nb."
        "htm\t\"t\"\"ab\"\t\"A\"\"\"\tB\t\r\n\tx\t\"two\nlines\"\t\tX\r\n");
    parse_translations(text, true);
    EXPECT_EQ(text_of(read_setting("languages_web")), "en de fr");
    EXPECT_EQ(text_of(dictionary_get(str("b.htm"), str("x"), str("fr"))), "X");
    EXPECT_EQ(text_of(dictionary_get(str("b.htm"), str("x"), str("en"))), "two\nlines");
    EXPECT_EQ(text_of(dictionary_get(str("b.htm"), str("t\"ab"), str("en"))), "A\"");
    str written = format_translations();
    auto before = translation_dictionary;
    parse_translations(written, false);
    // Parsing the written text and writing it again must give the same text, and the entry count
    // shows that none was lost or doubled.
    EXPECT_EQ(text_of(format_translations()), text_of(written));
    EXPECT_EQ(translation_dictionary.size(), before.size());
    // Twelve characters are exactly the first row: two tabs, three two-letter codes with a tab
    // between each, CR and LF.
    EXPECT_EQ(text_of(str_left(written, 12)), "\t\ten\tde\tfr\r\n");
}

TEST_F(translations, missing_file_leaves_the_languages) {
    set("languages_web", "en de");
    set_web_html_directory(str("empty"));
    load_translations();
    EXPECT_EQ(text_of(read_setting("languages_web")), "en de");
    set_web_html_directory(str(source_dir()) + "/html");
    load_translations();
    EXPECT_EQ(text_of(read_setting("languages_web")), "en de");
    EXPECT_EQ(text_of(translate(str(""), str("logout"), str("de"))), "Abmelden");
}

TEST_F(translations, placeholders_from_the_session) {
    http_connection& c = connect_client();
    http_session session;
    session.session_variables[str("user")] = str("40");
    session.session_variables[str("domain")] = str("pbx");
    session_map[str("id")] = session;
    set_session_id(c, str("id"));
    dictionary_set(str("p.htm"), str("hello"), str("en"), str("{0} at {1}"));
    // The first word is the entry and the others name session variables: {0} becomes user, 40, and
    // {1} becomes domain, pbx.
    EXPECT_EQ(text_of(translate_for_session(c, str("p.htm"), str("hello user domain"))), "40 at pbx");
    dictionary_set(str("p.htm"), str("plain"), str("en"), str("no {1}"));
    // With one variable named there is no value for {1}, so the placeholder stays as written.
    EXPECT_EQ(text_of(translate_for_session(c, str("p.htm"), str("plain user"))), "no {1}");
}

TEST_F(translations, dictionary_service_off_without_an_https_address) {
    set_dictionary_service(str(""), str("code"));
    EXPECT_FALSE(dictionary_fetch_latest());
    EXPECT_FALSE(dictionary_add_translation(str("a"), str("b"), str("en"), str("c"), false));
    set_dictionary_service(str("http://dictionary.example/api"), str("code"));
    EXPECT_FALSE(dictionary_fetch_latest());
    set_dictionary_service(str(""), str(""));
    dictionary_set(str("a"), str("b"), str("en"), str("kept"));
    // An accepted answer is saved to the html folder, so a scratch folder is set before the first
    // one arrives.
    set_web_html_directory(str("out"));
    dictionary_latest_received(
        500, str("[{\"file\":\"a\",\"entry\":\"b\",\"lang\":\"en\",\"content\":\"new\"}]"));
    EXPECT_EQ(text_of(dictionary_get(str("a"), str("b"), str("en"))), "kept");
    // The 3 is no object; it is passed over without losing the entry before it.
    dictionary_latest_received(
        200, str("[{\"file\":\"a\",\"entry\":\"b\",\"lang\":\"en\",\"content\":\"new\"}, 3]"));
    EXPECT_EQ(text_of(dictionary_get(str("a"), str("b"), str("en"))), "new");
    EXPECT_TRUE(file_exists(str("out/translation.txt")));
}

}  // namespace web_pages_translations
}  // namespace
