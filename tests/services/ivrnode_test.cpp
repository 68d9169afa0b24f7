// The IVR node: its announcement, key rules and time-out, the actions and
// answers of its web services, the texts it builds and reads, and its
// uploaded prompt.
#include "services/app_server_bodies.h"
#include "services/ivrnode_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/hex.h"
#include "tests/services/attendant_connect_fixture.h"

namespace {
namespace services_ivrnode {

using namespace attendant_connect_test;

// The requests the "url" action handed to the connectors:
// "domain template user password context input".
std::vector<std::string>& url_requests() {
    // The list is a function static so that the hook lambda in the fixture, which captures
    // nothing, can reach it. It outlives a single test, which is why the IvrNode constructor
    // empties it.
    static std::vector<std::string> v;
    return v;
}

// Sets up one node account 300, the extensions 201 and 100 and one call already standing at the
// node. The tests drive the handler with events and then read the cells of the call, the messages
// posted for it, the log and the entries of calls handed on.
struct IvrNode : AttendantStore {
    int node_account = make_account(domain, "300", "ivrnodes");
    // The "id" cell of the users row holds the row number in the account's own table. Here that is
    // the ivrnodes row, into which set() writes the columns of the node.
    int node = str_to_int(get(users, node_account, "id"));
    int caller = extension("201");
    int target = extension("100");
    int32_t call = new_call();

    IvrNode() {
        url_requests().clear();
        // Stands in for the real web request: it writes down the arguments and calls nothing back.
        // A test that needs an answer calls ivrnode_url_callback itself. After the input the line
        // also carries the caller's number and name, as in "42 201 Alice".
        ivrnode_hooks.action_url_template = [](int d, const str& t, const ivrnode_variables& v,
                                               web_response_callback, const str& context,
                                               const str& user, const str& password) {
            url_requests().push_back(std::to_string(d) + " " + text_of(t) + " " + text_of(user) + " " +
                                     text_of(password) + " " + text_of(context) + " " +
                                     text_of(v.at(str("input"))) + " " + text_of(v.at(str("from"))) +
                                     " " + text_of(v.at(str("cnam"))));
        };
        set_cell(cobjs, call, "type", str("ivrnode"), false, false);
        // The handler gets no node from its constructor, which takes just the call. This cell ties
        // the call to node account 300; the extra calls made in the tests need it set as well.
        set_cell(cobjs, call, "iu", str_from_int(node_account), false, false);
        // The member leg is declared further down with the initial value 0. Default member values
        // are set before the constructor body runs, so the number read here is kept.
        leg = str_to_int(get(cobjs, call, "leg"));
        // Makes 201 the caller's own extension. The "set" action depends on it: it changes a
        // setting of 201 but refuses the same for 100.
        set_cell(legs, leg, "ext", str_from_int(caller), false, false);
        set_cell(legs, leg, "source", str("udp:192.0.2.7:5060"), false, false);
        set("wavfile", "$a/a.wav $a/b.wav");
    }
    // The hooks are global, so the recording lambda would stay in place for later tests if it were
    // not taken out here.
    ~IvrNode() { ivrnode_hooks = {}; }
    int32_t leg = 0;
    void set(const char* column, const char* value) {
        set_cell(ivrnodes, node, column, str(value), true, false);
    }
    void arrive() {
        // A new handler is built for each event, so nothing can be carried over in its members.
        // What has to last between events, such as the collected keys in "i1" and the files still
        // to play in "if", must be in the cells of the call.
        ivrnode_handler h(call, 0);
        h.on_new_call();
    }
    void keys(const char* typed) {
        // Each character becomes an event of its own with its own handler, so "100#" is four
        // events. The rules are therefore tried on "1", "10" and "100" before the closing "#"
        // arrives.
        for (const char* k = typed; *k; k++) {
            ivrnode_handler h(call, 0);
            h.on_dtmf(str(std::string(1, *k).c_str()));
        }
    }
    void audio_end() {
        ivrnode_handler h(call, 0);
        h.on_audio_end();
    }
    // The call back at the node with no keys, as after another arrival.
    void back_at_node() {
        set_cell(cobjs, call, "type", str("ivrnode"), false, false);
        set_cell(cobjs, call, "iu", str_from_int(node_account), true, false);
        // Keys left over from the case before would stand in front of the new ones and could make
        // a rule match something else.
        set_cell(cobjs, call, "i1", str(), true, false);
    }
    std::string slot(const char* name) { return text_of(get(cobjs, call, name)); }
    // The account the call was handed to, or "" while it stays.
    std::string handed() { return entries().empty() ? "" : entries().back(); }
    // The entry of a call handed to the extension's attendant (its alias
    // row follows).
    std::string to_extension(int account) {
        // For an account 7 with the alias row 9 this gives "attendant plain 7 0 9 0 ". The blank
        // at the end belongs to the entry, whose last field is empty, and must be kept for the
        // comparison.
        return "attendant plain " + std::to_string(account) + " 0 " +
               text_of(get(users, account, "alias")) + " 0 ";
    }
};

TEST(IvrNodeTexts, ExpandActionParameter) {
    ivrnode_variables v;
    v[str("input")] = str("123");
    // The cases fix the order of the steps. Percent codes and "+" are decoded first, so
    // "%7Binput%7D" turns into "{input}" and then into "123". Blanks around a name are ignored and
    // an unknown name gives nothing. In "{{input}}" the name runs from the first "{" to the first
    // "}", which makes it "{input"; that is unknown, so just the last "}" is left. A "}" ahead of
    // the first "{" ends the search with the text unchanged.
    struct {
        const char* value;
        const char* expanded;
    } cases[] = {
        {"{input}", "123"},         {"a%20b+c", "a b c"},    {"x{ input }y", "x123y"},
        {"{other}", ""},            {"}{input}", "}{input}"}, {"{input}{input}", "123123"},
        {"{in", "{in"},             {"", ""},                {"%7Binput%7D", "123"},
        {"{{input}}", "}"},
    };
    for (auto& c : cases)
        EXPECT_EQ(expand_action_parameter(str(c.value), v), c.expanded) << c.value;
    // An inserted value is not searched again.
    v[str("input")] = str("{input}");
    // The value contains its own placeholder. If the inserted text were searched again, each
    // replacement would produce the same text and the expansion would not come to an end.
    EXPECT_EQ(expand_action_parameter(str("{input}!"), v), "{input}!");
}

TEST(IvrNodeTexts, ActionUrlRules) {
    // The first character of a rule is its delimiter, so "/x/y/" is as good as "!a!b!". A rule is
    // complete at the third delimiter, and flags such as "i" may follow up to the next white
    // space. Blanks between the delimiters belong to the rule, as in "!dest is (.*)!". A rule
    // without its third delimiter is dropped, while the complete ones before it are kept.
    struct {
        const char* column;
        std::vector<std::string> rules;
    } cases[] = {
        {"!a!b! !c!d!i", {"!a!b!", "!c!d!i"}},
        {"  !dest is (.*)!\\1!\t/x/y/", {"!dest is (.*)!\\1!", "/x/y/"}},
        {"!a!b! !open", {"!a!b!"}},
        {"!never", {}},
        {"", {}},
    };
    for (auto& c : cases) {
        // The results are turned into std::string so that a failed comparison prints both lists in
        // readable form.
        std::vector<std::string> got;
        for (const str& r : split_acturl_rules(str(c.column))) got.push_back(text_of(r));
        EXPECT_EQ(got, c.rules) << c.column;
    }
}

TEST(IvrNodeTexts, IvrOutputAnswers) {
    // Element names are compared without their prefix and without regard to case. If an element
    // occurs twice the last one counts, so destinations 1 and 2 give "2". The values are taken
    // from an IVROutput inside Body inside Envelope: a Destination under another element, or a
    // Body without the Envelope around it, gives nothing. Entities are decoded, "a&amp;b" to
    // "a&b".
    struct {
        const char* body;
        const char* destination;
        const char* wav;
        const char* clear;
    } cases[] = {
        {"<s:Envelope><s:Body><x:IVROutput><x:Destination>100</x:Destination>"
         "</x:IVROutput></s:Body></s:Envelope>",
         "100", "", ""},
        {"<?xml version=\"1.0\"?><envelope><BODY><ivroutput><DESTINATION>1</DESTINATION>"
         "<destination>2</destination><WavFile>$a/x.wav</WavFile><Clear>false</Clear>"
         "</ivroutput></BODY></envelope>",
         "2", "$a/x.wav", "false"},
        {"<Envelope><Body><Other><Destination>9</Destination></Other></Body></Envelope>", "", "",
         ""},
        {"<Envelope><Body><IVROutput><Destination>a&amp;b</Destination></IVROutput></Body>"
         "</Envelope>",
         "a&b", "", ""},
        {"not xml at all", "", "", ""},
        {"<Body><IVROutput><Destination>9</Destination></IVROutput></Body>", "", "", ""},
        {"", "", "", ""},
    };
    for (auto& c : cases) {
        // The parser reports no error of its own. Text that is not XML and an empty body both come
        // back as three empty strings, the same as an answer that names nothing.
        ivr_output out = parse_ivr_output(str(c.body));
        EXPECT_EQ(out.destination, c.destination) << c.body;
        EXPECT_EQ(out.wav_file, c.wav) << c.body;
        EXPECT_EQ(out.clear, c.clear) << c.body;
    }
}

TEST(IvrNodeTexts, IvrInputRequest) {
    // The five arguments follow the order of the elements: CallID, Output, From, To and IpAdr.
    // Quotes and angle brackets in a SIP address have to come out as entities, or the address
    // would be read as markup.
    std::string body = text_of(soap_ivr_input_request(str("a@b"), str("1<2"), str("\"A\" <sip:1@x>"),
                                                   str("<sip:2@x>"), str("udp:192.0.2.1:5060")));
    // The whole run of elements is searched as one string, so their order and the absence of white
    // space between them are checked too.
    size_t at = body.find("<sns:IVRInput><CallID>a@b</CallID><Output>1&lt;2</Output>"
                          "<From>&quot;A&quot; &lt;sip:1@x&gt;</From><To>&lt;sip:2@x&gt;</To>"
                          "<IpAdr>udp:192.0.2.1:5060</IpAdr></sns:IVRInput>");
    EXPECT_NE(at, std::string::npos) << body;
    // rfind with position 0 can match at the start alone, so this says that nothing, not even an
    // XML declaration, stands before the envelope.
    EXPECT_EQ(body.rfind("<env:Envelope", 0), 0u) << body;
}

TEST_F(IvrNode, AnnouncementAndKeyRules) {
    set("match", "!1!100! !12!200!");
    set("timeout", "5");
    // The "wavfile" column lists two files. The first goes out with the 200 that answers the call,
    // and "$a" becomes the folder audio_en. The second waits in "if" until the end of the audio is
    // reported.
    arrive();
    EXPECT_EQ(slot("is"), "announcement");
    EXPECT_EQ(slot("if"), "$a/b.wav");
    EXPECT_EQ(text_of(get(cobjs, call, "state")), "connected");
    std::vector<std::string> lines = posted_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 10 200 Ok audio_en/a.wav"),
              lines.end());
    // The column is in seconds and the message in milliseconds, so 5 becomes 5000. "ivrto" is the
    // name under which the time-out comes back to the handler.
    EXPECT_EQ(posted("SetDialogTimeout").back(), "SetDialogTimeout 10 ivrto 5000");
    // The first key stops the announcement, the rule for 1 decides before
    // the one for 12 could.
    posted_messages::bodies().clear();
    // With the collected keys at "1" the first rule fits and gives 100. The call leaves at once,
    // so the longer rule for 12 does not get its second key.
    keys("1");
    EXPECT_EQ(handed(), to_extension(target));
    // A 200 without a file name is what stops the playing. It has to be the first state message
    // after the key, ahead of those of the hand-over.
    EXPECT_EQ(posted("SetDialogState").front(), "SetDialogState 10 200 Ok");
}

TEST_F(IvrNode, EndsTimeoutsAndOddKeys) {
    set("match", "!^9T$!100! !-!-!");
    set("timeout", "5");
    set("mute", "false");
    arrive();
    // The first end of audio takes b.wav from the list. It is not the end of the announcement, so
    // no "E" is collected yet.
    audio_end();  // b.wav
    EXPECT_EQ(slot("i1"), "");
    // Now the list is used up. The end is collected as the letter "E", just like a key, so that a
    // rule could match it, and the list is filled again for the next round.
    audio_end();  // the announcement ends and starts again
    EXPECT_EQ(slot("i1"), "E");
    EXPECT_EQ(slot("if"), "$a/b.wav");
    {
        ivrnode_handler h(call, 0);
        // Neither event may add to the collected keys. "12" has two characters and is not a single
        // key, and "other" is not the name of the node's own timer.
        h.on_dtmf(str("12"));
        h.on_timeout(str("other"), str("T"));
    }
    EXPECT_TRUE(log_has("IVR Node: Received unknown DTMF 12"));
    EXPECT_EQ(slot("i1"), "E");
    // The rule "^9T$" is tied to both ends of the collected text. With the "E" still in front the
    // keys would read "E9T" and the rule could not match.
    set_cell(cobjs, call, "i1", str(), true, false);
    // "9" alone does not satisfy the rule; the call has to stay until the time-out adds its
    // letter.
    keys("9");
    EXPECT_EQ(handed(), "");
    {
        ivrnode_handler h(call, 0);
        // The time-out with the right name appends "T". The collected text is then "9T", the first
        // rule matches and the call goes to 100.
        h.on_timeout(str("ivrto"), str("T"));
    }
    EXPECT_EQ(handed(), to_extension(target));

    // A rule giving "-" hangs up at once.
    int32_t second = make_call(domain, "d@host", "ivrnode", "11");
    // The second call has port 11, so its messages can be told from those of the first call on
    // port 10, which has already left the node.
    set_cell(cobjs, second, "iu", str_from_int(node_account), false, false);
    posted_messages::bodies().clear();
    {
        ivrnode_handler h(second, 0);
        // "-" is a single character and is therefore collected like a key. It matches the pattern
        // of the second rule, whose result is the "-" that stands for hanging up.
        h.on_dtmf(str("-"));
    }
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 11 486 Busy Here");
}

TEST_F(IvrNode, CollectedKeysAreBounded) {
    arrive();
    // Ten keys more than the limit. No "match" rule is set here, so the keys can do nothing but
    // pile up in "i1"; with a limit of 256 the last ten are dropped and logged.
    for (int i = 0; i < ivrnode_handler::max_digits + 10; i++) keys("5");
    EXPECT_EQ(slot("i1").size(), size_t(ivrnode_handler::max_digits));
    EXPECT_TRUE(log_has("IVR Node: 256 keys collected, further keys are dropped"));
}

TEST_F(IvrNode, InitialMatchAndLanguage) {
    set("match_from", "!^201$!100!");
    set("language", "de");
    // "match_from" is tried against the caller's number on arrival, before a key is pressed. 201
    // fits "^201$" and gives 100. The language is stored as well although the node plays nothing,
    // so the call takes it along.
    arrive();
    EXPECT_EQ(text_of(get(cobjs, call, "lang")), "de");
    EXPECT_EQ(handed(), to_extension(target));
    // The call went on without being answered.
    EXPECT_TRUE(posted("SetDialogState").empty() ||
                posted("SetDialogState").front().find(" 200 Ok") == std::string::npos);
}

TEST_F(IvrNode, ItemsOfTheWebServiceList) {
    set("match", "!([0-9]*)#!\\1!");
    set("soap_uri", "action:lang?value=fr action:goto?dest=%7Binput%7D");
    arrive();
    // The rule takes the digits before "#", so the input is "100". The items of "soap_uri" are
    // separated by blanks and run in order: the first sets the language, the second decodes
    // "%7Binput%7D" to "{input}" and goes to 100. With the list set, the result of the rule is the
    // input of the items.
    keys("100#");
    EXPECT_EQ(text_of(get(cobjs, call, "lang")), "fr");
    EXPECT_EQ(handed(), to_extension(target));

    // Each item fails for a reason of its own, and in each case the call is not handed on. An
    // unknown name leaves the goto without a destination, the action name is logged in lower case,
    // and a refused address is logged with its scheme alone. The password is refused even for the
    // caller's own extension.
    struct {
        const char* items;
        const char* typed;
        const char* logged;
    } cases[] = {
        {"action:goto?dest={other}", "1#", "IVR Node: Destination missing for goto"},
        {"action:Fly", "1#", "IVR Node: Unknown action fly"},
        {"action:set?name=dnd&value=true", "999#", "IVR Node: User 999 not found"},
        {"action:set?name=dnd&value=true", "100#", "IVR Node: Refused to change 100 for the caller"},
        {"action:set?name=password&value=x", "201#", "IVR Node: Parameter password may not be set"},
        {"action:set?name={input}&value=x", "201#", "IVR Node: Parameter not set"},
        {"action:dialplan?plan=none", "201#", "IVR Node: Dial plan none not found"},
        {"ftp://192.0.2.1/x", "1#", "IVR Node: Web service address refused, not http: ftp:"},
    };
    for (auto& c : cases) {
        // Entries and log lines of the case before are removed, so that what the checks find was
        // produced by the current item.
        entries().clear();
        restart_log_capture();
        set("soap_uri", c.items);
        back_at_node();
        keys(c.typed);
        EXPECT_TRUE(log_has(c.logged)) << c.items;
        EXPECT_EQ(handed(), "") << c.items;
    }
    // Besides the log line, this makes sure that the refused change of extension 100 was not
    // carried out.
    EXPECT_EQ(get_account_setting(target, str("dnd")), "");

    // The caller's own extension: an allowed column changes and the change
    // is logged for the node.
    set("soap_uri", "action:set?name=cfa&value={input}9 action:cmc?value=77");
    back_at_node();
    // The value is put together from the input and fixed text: "201" and "9" give "2019". The
    // input also names the account to change, here the caller's own 201.
    keys("201#");
    EXPECT_EQ(get_account_setting(caller, str("cfa")), "2019");
    // find_row gives 0 when no row fits. The logged text names the node by its account name 300
    // and not by its row number.
    EXPECT_NE(find_row(extlog, str("m"), str("IVR node 300 set parameter cfa to 2019")), 0);

    // "bye" ends the call.
    posted_messages::bodies().clear();
    set("soap_uri", "action:bye");
    back_at_node();
    keys("1#");
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 10 486 Busy Here");
}

TEST_F(IvrNode, ActionUrlAndItsAnswers) {
    set("match", "!([0-9]*)#!\\1!");
    set("soap_uri", "action:url");
    set("acturl_settings", "{\"url\":\"http://192.0.2.9/q?n={input}\"}");
    set("acturl_username", "u");
    set("acturl_password", "p");
    set("acturl_regex", "!goto (.*)!\\1! !x!y!");
    arrive();
    // "42#" makes the input "42". The request is made once, when the rule matches, and not for
    // each key.
    keys("42#");
    ASSERT_EQ(url_requests().size(), 1u);
    // The context is the call and the node account, separated by a blank. It comes back with the
    // answer and is all the callback has for finding the call again.
    std::string context = std::to_string(call) + " " + std::to_string(node_account);
    // The template is handed over with "{input}" still in it, together with the variables; filling
    // it in is left to the receiver of the hook.
    EXPECT_EQ(url_requests()[0], std::to_string(domain) +
                                     " {\"url\":\"http://192.0.2.9/q?n={input}\"} u p " + context +
                                     " 42 201 Alice");
    // A failed request leaves the call where it is; an answer that no rule
    // matches hangs up; a matching answer routes the call.
    ivrnode_url_callback(str(context.c_str()), str(), str(), 404, str("goto 100"), {});
    // The body "goto 100" would have matched the first rule, so it is the code 404 that keeps the
    // call at the node.
    EXPECT_EQ(handed(), "");
    EXPECT_TRUE(call_object_exists(call));
    // The same body with code 200: "goto (.*)" captures "100" and the result "\1" makes it the
    // destination.
    ivrnode_url_callback(str(context.c_str()), str(), str(), 200, str("goto 100"), {});
    EXPECT_EQ(handed(), to_extension(target));
    // An answer for a call that is gone or no longer served by the node.
    ivrnode_url_callback(str("99999 1"), str(), str(), 200, str("goto 100"), {});
    // A call of its own is needed because the first one has left the node. Its answer "nothing"
    // fits neither "goto (.*)" nor "x", so port 12 gets the 486.
    int32_t other = make_call(domain, "e@host", "ivrnode", "12");
    set_cell(cobjs, other, "iu", str_from_int(node_account), false, false);
    posted_messages::bodies().clear();
    ivrnode_url_callback(str((std::to_string(other) + " " + std::to_string(node_account)).c_str()), str(),
                         str(), 200, str("nothing"), {});
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 12 486 Busy Here");
    EXPECT_TRUE(log_has("IVR Node: Received http code 200"));
}

TEST_F(IvrNode, WebServiceAnswers) {
    arrive();
    std::string context = std::to_string(call);
    // The lambda holds context by reference. When context is set to another call further down, the
    // later answers go to that call without a change here.
    auto answer = [&](int code, const char* output) {
        std::string body = "<soap:Envelope><soap:Body><IVROutput>" + std::string(output) +
                           "</IVROutput></soap:Body></soap:Envelope>";
        web_callback(str(context.c_str()), str(), str(), code, str(body.c_str()), {});
    };
    // Two keys are put in place so that the next answers can show whether they are kept or
    // cleared.
    set_cell(cobjs, call, "i1", str("13"), true, false);
    posted_messages::bodies().clear();
    // The answer names both files and a destination. The files win: x.wav is played, y.wav waits
    // in "if" and the call is not handed on. "Clear" is "false", so the keys "13" stay.
    answer(200, "<WavFile>$a/x.wav $a/y.wav</WavFile><Clear>false</Clear>"
                "<Destination>100</Destination>");
    EXPECT_EQ(slot("i1"), "13");
    EXPECT_EQ(slot("if"), "$a/y.wav");
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 10 200 Ok audio_en/x.wav");
    EXPECT_EQ(handed(), "");
    // Without a Clear element the collected keys are emptied; they are kept when the answer says
    // "false".
    answer(200, "<WavFile>$a/z.wav</WavFile>");
    EXPECT_EQ(slot("i1"), "");
    // Files outside the media folders are not played.
    posted_messages::bodies().clear();
    answer(200, "<WavFile>../x.wav</WavFile>");
    EXPECT_TRUE(posted("SetDialogState").empty());
    EXPECT_TRUE(log_has("IVR Node: Audio file ../x.wav is outside the media folders, not played"));
    // With a destination and no file the call is routed, even after the refused file just before.
    answer(200, "<Destination>100</Destination>");
    EXPECT_EQ(handed(), to_extension(target));

    int32_t other = make_call(domain, "f@host", "ivrnode", "13");
    set_cell(cobjs, other, "iu", str_from_int(node_account), false, false);
    context = std::to_string(other);
    posted_messages::bodies().clear();
    // Unlike the "url" action, where a 404 leaves the call at the node, a failed web service
    // request ends the call with 486.
    answer(500, "");
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 13 486 Busy Here");
    EXPECT_TRUE(log_has("IVR Node: Received http code 500"));
    // An answer that is no IVROutput names nothing: the caller is hung up.
    int32_t third = make_call(domain, "g@host", "ivrnode", "14");
    set_cell(cobjs, third, "iu", str_from_int(node_account), false, false);
    posted_messages::bodies().clear();
    web_callback(str(std::to_string(third).c_str()), str(), str(), 200, str("no xml"), {});
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 14 486 Busy Here");
}

TEST_F(IvrNode, DestinationWithoutOwnDialPlan) {
    set("match", "!([0-9]*)#!\\1!");
    arrive();
    // 4930123456 is no extension of the domain, so it would have to be dialled through a dial
    // plan. The node has none, and the call ends with 486 instead of being handed on.
    keys("4930123456#");
    EXPECT_EQ(handed(), "");
    EXPECT_TRUE(log_has("IVR Node: No dial plan, not dialling"));
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 10 486 Busy Here");
}

TEST_F(IvrNode, UploadedPrompt) {
    std::string path = "recordings/ivr" + std::to_string(node_account) + ".wav";
    EXPECT_EQ(text_of(ivrnode_wav_file(node_account)), path);
    // The upload belongs to the field "wavfile". Another field name gives an empty path, which
    // keeps the page functions from touching the file under a wrong name.
    EXPECT_EQ(text_of(ivrnode_wav_path(node_account, str("wavfile"))), path);
    EXPECT_EQ(ivrnode_wav_path(node_account, str("wf1")), "");
    // The file is real and could be left from an earlier run; the next two checks need it to be
    // missing.
    remove_file(str(path.c_str()), true);
    EXPECT_EQ(ivrnode_wav_html(node_account, str("wavfile"), str("ivr.htm")), "");
    EXPECT_EQ(ivrnode_wav_if_exists(node_account, str("wavfile"), str("ivr.htm")), "");
    make_directories(str("recordings"));
    // write_file takes the content first and the path second.
    write_file(str("RIFF"), str(path.c_str()));
    // Despite the page name among its arguments, this returns the path of the file and no link.
    EXPECT_EQ(text_of(ivrnode_wav_if_exists(node_account, str("wavfile"), str("ivr.htm"))), path);
    EXPECT_EQ(ivrnode_wav_html(node_account, str("other"), str("ivr.htm")), "");
    // Both links carry the field name "wavfile" and not the path on disk. The page that receives
    // it has to turn it into a path again.
    EXPECT_EQ(ivrnode_wav_html(node_account, str("wavfile"), str("ivr.htm")),
              "<a href=\"playback.wav?file=wavfile\" target=\"_blank\"><img "
              "src=\"img/speaker.png\" alt=\"Play\" /></a><a "
              "href=\"ivr.htm?deletewav=true&file=wavfile\" onclick=\"return confirm_delete();\">"
              "<img src=\"img/delete.gif\" alt=\"Delete\" /></a>");
    set("wavfile", "recordings/ivr.wav $a/a.wav");
    // The wrong field name must leave the file alone.
    delete_ivrnode_wav(node_account, str("other"));
    EXPECT_TRUE(file_exists(str(path.c_str())));
    posted_messages::bodies().clear();
    // The right name removes the file and empties the whole column, including the second entry
    // "$a/a.wav" that was not uploaded. One DeleteFile message is posted for it.
    delete_ivrnode_wav(node_account, str("wavfile"));
    EXPECT_FALSE(file_exists(str(path.c_str())));
    EXPECT_EQ(text_of(get(ivrnodes, node, "wavfile")), "");
    EXPECT_EQ(posted("DeleteFile").size(), 1u);
}

}  // namespace services_ivrnode
}  // namespace
