// Transfers: REFERs sent by the server half's builder through the
// control-bound queue (blind transfer, park, attended transfer with
// Replaces, the permission checks and the answers to bad input), a leg
// moved into another call, and the browser client's call commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calls/transfer.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_transfer {

// Stub callbacks write one line of text here each time they run, in the order they run, so a test
// can check in one comparison which hooks were called, with what and how often. The stubs are
// lambdas without captures, which is why this log and the four flags sit at namespace scope.
// install_hooks resets them all for each test; a test that wants another outcome changes a flag
// afterwards.
std::vector<std::string> hook_calls;
bool park_succeeds = true;
bool pcall_admits = true;
bool barge_admits = false;
bool pickup_admits = false;

// Only the second entry is filled in: it notes the answer and returns false. The tests expect the
// legs to be connected all the same, so a false return must leave the ordinary handling of the
// answer to go on.
const call_handler_methods decliner = {
    nullptr,
    [](int32_t call, const dialog_response& r) {
        hook_calls.push_back("answered " + std::to_string(call) + " " + text_of(r.call_id));
        return false;
    },
    nullptr,
    nullptr,
    nullptr,
};

// Runs from the fixture's constructor, so each test starts from the same defaults: parking works,
// pcall is granted, barge and pickup are refused.
void install_hooks() {
    register_call_handler("attendant", decliner);
    register_call_handler("hunt", decliner);
    hook_calls.clear();
    park_succeeds = true;
    pcall_admits = true;
    barge_admits = false;
    pickup_admits = false;
    // Emptied first, so that a hook not assigned below keeps nothing from an earlier test.
    transfer_hooks = {};
    // Besides noting the call, the stub changes the type cell to the name decliner is registered
    // under. The answer that follows can then reach the recorder, which MovingALegIntoAnotherCall
    // relies on.
    transfer_hooks.make_attendant_call = [](int32_t call, int32_t leg) {
        hook_calls.push_back("attendant " + std::to_string(call) + " " + std::to_string(leg));
        set_cell(cobjs, call, "type", str("attendant"), false, false);
        set_cell(cobjs, call, "leg", str_from_int(leg), false, false);
    };
    transfer_hooks.park_on_orbit = [](int account, int32_t leg, const str& orbit) {
        hook_calls.push_back("park " + std::to_string(account) + " " + std::to_string(leg) + " " +
                             text_of(orbit));
        return park_succeeds ? 1 : 0;
    };
    transfer_hooks.may_pick_up = [](int, int) { return pickup_admits; };
    transfer_hooks.start_click_to_dial = [](int account, const str& user, const str& dest) {
        hook_calls.push_back("dial " + std::to_string(account) + " " + text_of(user) + " " +
                             text_of(dest));
    };
    // Decides by the column name alone and ignores who asks about whom. A column other than pcall
    // and barge is refused, so a new permission check in the transfer code fails here until the
    // stub knows its column.
    hooks.has_permission = [](int, int, const str& column, bool) {
        if (str_equals_cstr(column, "pcall")) return pcall_admits;
        if (str_equals_cstr(column, "barge")) return barge_admits;
        return false;
    };
}

struct Transfer : testing::Test {
    // Members are built in the order they are declared, so the store must stay above the domain
    // and the accounts, whose initialisers add rows.
    call_store store;
    int domain = make_domain("example.com localhost");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int carol = make_account(domain, "203", "extensions");

    // The log levels are set here because many tests look for a message with log_has, and a
    // message that is filtered out would look like a missing one.
    Transfer() {
        install_hooks();
        set_log_level(LOG_SIP, str("9"));
        set_log_level(LOG_APP, str("9"));
    }
    // The hooks are global, so the stubs are taken out again before other tests in the same
    // program can run into them.
    ~Transfer() override { transfer_hooks = {}; }

    // A connected call: bob's inbound primary leg on `port`, the leg of
    // `account` (0: none) outbound on `port` + 1.
    int32_t talking(const char* call_id, int port, int account) {
        std::string p = std::to_string(port), q = std::to_string(port + 1);
        int32_t call = make_call(domain, call_id, "ivrnode", p.c_str());
        // make_call has already created this leg, so only the other party needs add_leg. With port
        // 10 the legs get the ids "10" (bob) and "11" (the account).
        int32_t primary = get_primary_leg(call);
        set_cell(legs, primary, "ext", str_from_int(bob), false, false);
        set_cell(legs, primary, "state", str("connected"), false, false);
        int32_t other = add_leg(call, q.c_str());
        // With account 0 the ext cell stays unset, which is how the tests get a transferor without
        // an extension, such as a trunk leg.
        if (account) set_cell(legs, other, "ext", str_from_int(account), false, false);
        set_cell(legs, other, "state", str("connected"), false, false);
        return call;
    }

    // A leg's id is its port number as text, so after talking("a@host", 10, alice) the row of
    // alice's leg is leg_on("11"). Two live calls on the same port would make this lookup
    // ambiguous.
    int32_t leg_on(const char* port) { return find_row(legs, str("id"), str(port)); }

    // The REFER as the server half sends it; the control half's answers.
    std::vector<std::string> refer(int port, const char* refer_to, uint32_t cseq = 7) {
        // Cleared first, so that answers() and the returned lines hold only what this REFER
        // caused. The post merely queues the request; nothing is answered until drain_control_half
        // has worked through the queue.
        posted_messages::bodies().clear();
        srv_post_dialog_refer(port, str(refer_to), str("<sip:201@example.com>"), str("phone"),
                              cseq);
        drain_control_half();
        return posted_lines();
    }

    // Each ReferResponse: CallID, CSeq, Code and Explanation.
    static std::vector<std::string> answers() {
        std::vector<std::string> out;
        for (const message_elements& e : posted_messages::of("ReferResponse"))
            out.push_back(text_of(posted_messages::child(e, "CallID")) + " " +
                          text_of(posted_messages::child(e, "CSeq")) + " " +
                          text_of(posted_messages::child(e, "Code")) + " " +
                          text_of(posted_messages::child(e, "Explanation")));
        return out;
    }
};

// Explanation that goes with code 481. The tests expect it both for an unknown leg and for a
// Replaces value that leads to no call the transferor may name.
const std::string dialog_gone = "Call/Transaction Does Not Exist";

TEST_F(Transfer, ReferOnAnUnknownLegGetsAnAnswerAndChangesNothing) {
    talking("a@host", 10, alice);
    // The call rows as one text, taken before and after the request; equal texts mean that no row
    // was added, removed or altered.
    std::string before = call_rows();
    refer(99, "<sip:203@example.com>");
    EXPECT_EQ(answers(), std::vector<std::string>{"99 7 481 " + dialog_gone});
    EXPECT_TRUE(log_has("Refer: Call 99 not found"));
    EXPECT_EQ(call_rows(), before);
}

TEST_F(Transfer, UnusableReferToGetsBadRequestAndChangesNothing) {
    talking("a@host", 10, alice);
    std::string before = call_rows();
    // Leg 11 exists and may transfer, so the refusal can only come from the Refer-To value. The
    // escapes decode to the separators of the Replaces value: %40 is @, %3B is ; and %3D is =. The
    // last entry decodes to a Call-ID with a line break in it, which must not get through, and %zz
    // is no valid escape at all.
    const char* bad[] = {
        "",
        "<sip:203@example.com",
        "\"unclosed <sip:203@example.com>",
        "<sip:example.com>",  // names no one
        "sip:203@exa mple.com",
        "<sip:203@example.com?Replaces=%zz>",
        "<sip:203@example.com?Replaces=%3Bto-tag%3Dx%3Bfrom-tag%3Dy>",   // no Call-ID
        "<sip:203@example.com?Replaces=c%40h%3Bto-tag%3Bfrom-tag%3Dy>",  // tag without value
        "<sip:203@example.com?Replaces=c%40h%3Bto-tag%3Dx>",             // one tag only
        "<sip:203@example.com?Replaces=c%40h%0d%0aX%3Bto-tag%3Dx%3Bfrom-tag%3Dy>",
    };
    for (const char* refer_to : bad) {
        refer(11, refer_to);
        EXPECT_EQ(answers(), std::vector<std::string>{"11 7 400 Bad Request"}) << refer_to;
        // A refused transfer must not hang up the transferor, who is still talking.
        EXPECT_TRUE(posted_messages::of("SetDialogState").empty()) << refer_to;
    }
    EXPECT_EQ(call_rows(), before);
    EXPECT_TRUE(log_has("Refer: unusable Refer-To \"<sip:example.com>\""));
    EXPECT_TRUE(log_has("Replaces: malformed value"));
}

TEST_F(Transfer, BlindTransferIsAnsweredBeforeTheTransferorIsHungUp) {
    // A bare URI and a name-addr name the same target.
    for (const char* refer_to : {"sip:203@example.com", "\"Carol\" <sip:203@example.com;x=y>"}) {
        // Without a fresh capture the second round could pass on the log line left by the first.
        restart_log_capture();
        int32_t call = talking("b@host", 20, alice);
        int32_t transferee = get_primary_leg(call);
        std::vector<std::string> lines = refer(21, refer_to);
        EXPECT_EQ(answers(), std::vector<std::string>{"21 7 202 Accepted"}) << refer_to;
        ASSERT_GE(lines.size(), 2u);
        // The 202 travels on the dialog that the 486 then ends, so the answer has to be posted
        // first. The order of these two lines is the point of the test.
        EXPECT_EQ(lines[0], "ReferResponse 21");
        EXPECT_EQ(lines[1], "SetDialogState 21 486 Busy Here");
        // Both spellings must come down to the bare user part: the display name, the angle
        // brackets and the ;x=y parameter are gone.
        EXPECT_TRUE(log_has("Redirecting call to 203")) << refer_to;
        EXPECT_EQ(cell(legs, leg_on("21"), "state"), "terminated");
        EXPECT_EQ(get_primary_leg(call), transferee);
        // Routing may already have ended the call. If not, it is taken down by hand, because the
        // next round builds a call on the same ports and leg_on("21") must find the new leg.
        if (!call_object_exists(call)) continue;
        hangup_call(call, 486, str("Busy Here"));
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            remove_leg(call, leg, str(), str());
    }
}

TEST_F(Transfer, BlindTransferRefusalsLeaveTheCallAsItWas) {
    int trunk = make_trunk(domain, "carrier");
    // One row per reason to refuse. The flags describe how the call is set up before the REFER;
    // expected is the code and explanation of the answer, and log, if not null, is a message that
    // must appear as well. The two trunk rows differ in which half is lacking: one has an account
    // to charge but no redirect, the other has redirect but no account to charge.
    struct refusal_case {
        const char* name;
        int account;  // of the transferor's leg; 0: a trunk leg or none
        bool on_trunk, redirect, charged, pcall, other_leg;
        const char* expected;
        const char* log;
    } cases[] = {
        {"pcall", 1, false, false, false, false, true, "403 Forbidden", nullptr},
        {"no redirect", 0, true, false, true, true, true, "403 Forbidden",
         "REFER without a valid extension is not accepted on trunk"},
        {"nobody charged", 0, true, true, false, true, true, "403 Forbidden",
         "REFER without a valid extension is not accepted on trunk"},
        {"no extension, no trunk", 0, false, false, false, true, true, "603 Decline", nullptr},
        {"no other leg", 1, false, false, false, true, false, "603 Decline",
         "REFER without existing call"},
    };
    for (const refusal_case& c : cases) {
        restart_log_capture();
        pcall_admits = c.pcall;
        // The account column is only a yes or no here: 1 puts alice on leg 31, 0 leaves the leg
        // without an extension.
        int32_t call = talking("r@host", 30, c.account ? alice : 0);
        int32_t leg = leg_on("31");
        if (c.on_trunk) set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
        set_cell(trunks, trunk, "redirect", str(c.redirect ? "true" : "false"), false, false);
        // The account to charge is read from the cu cell of the primary leg, the other party, and
        // not from the trunk leg that sends the REFER.
        if (c.charged)
            set_cell(legs, get_primary_leg(call), "cu", str_from_int(carol), false, false);
        // Removing bob's leg leaves the transferor alone in the call, so there is nobody to hand
        // on.
        if (!c.other_leg) delete_row(legs, get_primary_leg(call));
        // Taken after the set-up above, so that the test's own writes do not count as changes.
        std::string before = call_rows();
        refer(31, "<sip:203@example.com>");
        EXPECT_EQ(answers(), std::vector<std::string>{std::string("31 7 ") + c.expected})
            << c.name;
        EXPECT_EQ(call_rows(), before) << c.name;
        EXPECT_TRUE(posted_messages::of("SetDialogState").empty()) << c.name;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.name;
        }
        hangup_call(call, 486, str("Busy Here"));
        for (int32_t l : select_rows(legs, str("ref"), str_from_int(call)))
            remove_leg(call, l, str(), str());
    }
}

// The accepted counterpart of the two trunk refusals: redirect is on and the primary leg has a
// charged account. The domain has no extension 204, so the 202 does not depend on the target being
// an account.
TEST_F(Transfer, TrunkThatAllowsRedirectsRoutesForTheChargedAccount) {
    int trunk = make_trunk(domain, "carrier");
    set_cell(trunks, trunk, "redirect", str("true"), false, false);
    int32_t call = talking("t@host", 40, 0);
    set_cell(legs, leg_on("41"), "trunk", str_from_int(trunk), false, false);
    set_cell(legs, get_primary_leg(call), "cu", str_from_int(carol), false, false);
    refer(41, "<sip:204@example.com>");
    EXPECT_EQ(answers(), std::vector<std::string>{"41 7 202 Accepted"});
    EXPECT_TRUE(log_has("Redirecting call to 204"));
}

TEST_F(Transfer, ParkCodeParksInsteadOfRouting) {
    set_cell(domains, domain, "code_park", str("*85"), true, false);
    make_account(domain, "701", "orbits");
    struct park_case {
        const char* refer_to;
        bool succeeds;
        const char* orbit;
        const char* expected;
    } cases[] = {
        {"<sip:*852@example.com>", true, "2", "51 7 202 Accepted"},
        {"<sip:701@example.com>", true, "701", "51 7 202 Accepted"},
        {"<sip:*853@example.com>", false, "3", "51 7 404 Not Found"},
    };
    talking("p@host", 50, alice);
    std::string before = call_rows();
    for (const park_case& c : cases) {
        hook_calls.clear();
        park_succeeds = c.succeeds;
        refer(51, c.refer_to);
        // The line shows that the hook is given the account of the transferor's leg, a leg and the
        // orbit, and that it runs once per REFER.
        EXPECT_EQ(hook_calls, std::vector<std::string>{"park " + std::to_string(alice) + " 0 " +
                                                       c.orbit});
        EXPECT_EQ(answers(), std::vector<std::string>{c.expected});
        // The stub moves nothing, so equal rows show that the REFER code itself leaves the call
        // alone, whether parking worked or not. That also lets all three rounds share one call.
        EXPECT_EQ(call_rows(), before);
    }
    EXPECT_TRUE(log_has("Failed to park the call on 3"));
}

// Two calls that alice takes part in, ready to be joined. The members are initialised after the
// Transfer base, so the accounts and hooks already exist, and in declaration order, so both calls
// are there before leg_on looks up their legs.
struct AttendedTransfer : Transfer {
    // C: bob (transferee, port 60) with alice (port 61); C2: alice's
    // consultation call (inbound, port 62, SIP Call-ID consult@a, alice's
    // tag ph1, ours pbx1) to carol (outbound, port 63).
    int32_t first = talking("first@a", 60, alice);
    int32_t second = consultation("consult@a", "62", "63");
    int32_t transferee = leg_on("60");
    int32_t replaced = leg_on("62");
    int32_t target = leg_on("63");

    int32_t consultation(const char* call_id, const char* port, const char* target_port) {
        int32_t call = make_call(domain, call_id, "ivrnode", port);
        int32_t leg = get_primary_leg(call);
        set_cell(legs, leg, "ext", str_from_int(alice), false, false);
        set_cell(legs, leg, "state", str("connected"), false, false);
        // These two cells identify the dialog: ftag is compared with the from-tag of a Replaces
        // value and ttag with its to-tag. replaces_consult has to name this very pair.
        set_cell(legs, leg, "ftag", str("ph1"), false, false);
        set_cell(legs, leg, "ttag", str("pbx1"), false, false);
        int32_t t = add_leg(call, target_port);
        set_cell(legs, t, "ext", str_from_int(carol), false, false);
        set_cell(legs, t, "state", str("connected"), false, false);
        return call;
    }
    // Plays the server half reporting that a dialog has ended, and lets the control half act on it
    // at once. A leg that was hung up stays in the table as terminated until this happens.
    void finish(int port) {
        srv_post_dialog_hangup(port, str("bye"), str());
        drain_control_half();
    }
};

// The Replaces part decodes to consult@a;to-tag=pbx1;from-tag=ph1, which is alice's leg on port
// 62.
const char* replaces_consult = "<sip:203@example.com?Replaces=consult%40a%3Bto-tag%3Dpbx1%3Bfrom-tag%3Dph1>";

TEST_F(AttendedTransfer, ConnectedTargetJoinsTheTransfereeInANewCall) {
    std::vector<std::string> lines = refer(61, replaces_consult);
    EXPECT_EQ(answers(), std::vector<std::string>{"61 7 202 Accepted"});
    // The media session of the replaced leg 62 is handed to the transferee on 60, who takes
    // alice's place opposite carol.
    ASSERT_EQ(posted_messages::of("MoveIVR").size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("MoveIVR")[0], "From")), "62");
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("MoveIVR")[0], "To")), "60");
    // Both old calls now share one record key, so together they leave a single row in cdr, as
    // checked at the end.
    EXPECT_EQ(cell(cobjs, first, "cdrid"), "consult@a");
    EXPECT_EQ(cell(cobjs, second, "cdrid"), "consult@a");
    // The new call is found through the leg that was moved into it, since the REFER reports no
    // call number.
    int32_t joined = str_to_int(get(legs, transferee, "ref"));
    ASSERT_NE(joined, first);
    ASSERT_NE(joined, second);
    EXPECT_EQ(cell(legs, target, "ref"), std::to_string(joined));
    EXPECT_EQ(get_primary_leg(joined), target);
    EXPECT_EQ(cell(cobjs, joined, "id"), "consult@a");
    EXPECT_EQ(cell(cobjs, joined, "type"), "ivrnode");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ConnectCalls 63 60"), lines.end());
    auto cids = posted_messages::of("SetDialogCID");
    ASSERT_EQ(cids.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(cids[0], "CallID")), "63");
    EXPECT_EQ(text_of(posted_messages::child(cids[0], "CallerId")), "\"Alice\" <sip:201@example.com>");
    EXPECT_EQ(posted_messages::of("SendReinvite").size(), 1u);
    EXPECT_EQ(cell(legs, leg_on("61"), "state"), "terminated");
    EXPECT_EQ(cell(legs, replaced, "state"), "terminated");
    // The server half ends the transferor's two dialogs: both old calls go.
    finish(61);
    finish(62);
    EXPECT_FALSE(call_object_exists(first));
    EXPECT_FALSE(call_object_exists(second));
    EXPECT_TRUE(call_object_exists(joined));
    // Just bob on 60 and carol on 63; alice's two legs went with the old calls.
    EXPECT_EQ(count(legs, str("ref"), str_from_int(joined)), 2);
    // The joined call keeps a record key of its own: once it ends, its row
    // stands beside the one row of the two calls it replaced.
    std::string joined_key = cell(cobjs, joined, "cdrid");
    EXPECT_FALSE(joined_key.empty());
    EXPECT_NE(joined_key, "consult@a");
    finish(60);
    finish(63);
    EXPECT_FALSE(call_object_exists(joined));
    EXPECT_EQ(count(cdr, str("i"), str("consult@a")), 1);
    EXPECT_EQ(count(cdr, str("i"), str(joined_key.c_str())), 1);
}

// While carol's phone still rings there is nothing to connect, so no new call is made: bob moves
// into the consultation call and becomes its primary leg in place of alice. The call count staying
// at 2 and the missing ConnectCalls show the difference from the connected case.
TEST_F(AttendedTransfer, RingingTargetLetsTheTransfereeWaitInTheConsultationCall) {
    set_cell(legs, target, "state", str("alerting"), false, false);
    std::vector<std::string> lines = refer(61, replaces_consult);
    EXPECT_EQ(answers(), std::vector<std::string>{"61 7 202 Accepted"});
    EXPECT_EQ(cell(legs, transferee, "ref"), std::to_string(second));
    EXPECT_EQ(get_primary_leg(second), transferee);
    EXPECT_TRUE(posted_messages::of("ConnectCalls").empty());
    EXPECT_EQ(table_size(cobjs), 2);
}

TEST_F(AttendedTransfer, OnlyTheTransferorsOwnOrPermittedCallsCanBeNamed) {
    // The consultation leg belongs to someone else: dave's call with carol.
    int dave = make_account(domain, "204", "extensions");
    set_cell(legs, replaced, "ext", str_from_int(dave), false, false);
    std::string before = call_rows();
    refer(61, replaces_consult);
    EXPECT_EQ(answers(), std::vector<std::string>{"61 7 481 " + dialog_gone});
    EXPECT_TRUE(log_has("Replaces: Call-ID consult@a is not a call of the transferor"));
    EXPECT_EQ(call_rows(), before);
    // A Call-ID of no call in the domain, and tags that name another dialog
    // (each tag on its own, and a leg whose tags are not known).
    struct {
        const char* ftag;
        const char* ttag;
    } tag_cases[] = {{"ph1", "other"}, {"other", "pbx1"}, {"", ""}};
    for (const auto& t : tag_cases) {
        set_cell(legs, replaced, "ftag", str(t.ftag), false, false);
        set_cell(legs, replaced, "ttag", str(t.ttag), false, false);
        // Taken again in each round, because writing the tags above already alters the rows.
        before = call_rows();
        for (const char* refer_to :
             {"<sip:203@example.com?Replaces=nothing%40a%3Bto-tag%3Dx%3Bfrom-tag%3Dy>",
              replaces_consult}) {
            refer(61, refer_to);
            EXPECT_EQ(answers(), std::vector<std::string>{"61 7 481 " + dialog_gone});
            EXPECT_EQ(call_rows(), before);
        }
    }
    EXPECT_TRUE(log_has("Replaces: Call-ID nothing@a not found"));
    // The tags are put back so that the last REFER differs from the refused first one only in the
    // barge permission.
    set_cell(legs, replaced, "ftag", str("ph1"), false, false);
    set_cell(legs, replaced, "ttag", str("pbx1"), false, false);
    // With the barge permission for an account of the call, it is taken.
    barge_admits = true;
    refer(61, replaces_consult);
    EXPECT_EQ(answers(), std::vector<std::string>{"61 7 202 Accepted"});
}

// Barge stays refused here, so the 202 rests on the may_pick_up hook alone.
TEST_F(AttendedTransfer, PickupPermissionAlsoAdmits) {
    int dave = make_account(domain, "204", "extensions");
    set_cell(legs, replaced, "ext", str_from_int(dave), false, false);
    pickup_admits = true;
    refer(61, replaces_consult);
    EXPECT_EQ(answers(), std::vector<std::string>{"61 7 202 Accepted"});
}

TEST_F(Transfer, MovingALegIntoAnotherCall) {
    int32_t target_call = talking("target@h", 70, carol);  // bob 70 with carol 71
    add_leg(target_call, "72");                             // a third leg still ringing
    int32_t other = leg_on("70");
    int32_t old_call = talking("mover@h", 80, alice);  // bob 80 with alice 81
    int32_t moving = leg_on("81");
    set_cell(legs, moving, "source", str("udp:10.0.0.9:5060"), false, false);
    posted_messages::bodies().clear();
    // The arguments are the call to join, the leg that moves and the leg it is to talk to. Here
    // alice's leg 81 leaves its own call to talk to bob on 70.
    transfer_leg_to_call(target_call, moving, other);
    // The order counts: the call must become an attendant call before the made-up answer for leg
    // 81 is delivered, or the answer would not reach the attendant handler.
    EXPECT_EQ(hook_calls, (std::vector<std::string>{
                              "attendant " + std::to_string(target_call) + " " +
                                  std::to_string(other),
                              "answered " + std::to_string(target_call) + " 81"}));
    EXPECT_EQ(cell(legs, moving, "ref"), std::to_string(target_call));
    std::vector<std::string> lines = posted_lines();
    // Leg 81 is connected to 70, and everyone left over is hung up: 71 and 72 in the joined call,
    // and 80, the partner that 81 left behind.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ConnectCalls 81 70"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 71 486 Busy Here"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 72 486 Busy Here"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 80 486 Busy Here"),
              lines.end());
    auto cids = posted_messages::of("SetDialogCID");
    ASSERT_EQ(cids.size(), 2u);
    EXPECT_EQ(text_of(posted_messages::child(cids[0], "CallID")), "81");
    EXPECT_EQ(text_of(posted_messages::child(cids[0], "CallerId")), "<sip:201@example.com>");
    EXPECT_EQ(text_of(posted_messages::child(cids[1], "CallID")), "70");
    EXPECT_EQ(text_of(posted_messages::child(cids[1], "CallerId")), "<sip:202@example.com>");
    EXPECT_EQ(cell(legs, other, "state"), "connected");
    // The made-up answer leaves the leg's signalling source as it was.
    EXPECT_EQ(cell(legs, moving, "source"), "udp:10.0.0.9:5060");

    // Into a hunt-group call: its handler and other legs stay.
    int32_t hunt_call = talking("hunt@h", 90, carol);
    set_cell(cobjs, hunt_call, "type", str("hunt"), false, false);
    hook_calls.clear();
    posted_messages::bodies().clear();
    // This leg has no source cell, so the made-up answer must leave it empty instead of filling
    // something in.
    int32_t sourceless = add_leg(old_call, "85");
    transfer_leg_to_call(hunt_call, sourceless, leg_on("90"));
    EXPECT_EQ(cell(legs, sourceless, "source"), "");
    // No attendant line this time: a call that is already a hunt call keeps its type, and only the
    // answer is passed on.
    EXPECT_EQ(hook_calls,
              std::vector<std::string>{"answered " + std::to_string(hunt_call) + " 85"});
    EXPECT_EQ(cell(cobjs, hunt_call, "type"), "hunt");
    EXPECT_EQ(cell(legs, leg_on("91"), "state"), "connected");
    lines = posted_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "SetDialogState 91 486 Busy Here"),
              lines.end());

    // A leg that is no leg of the target call: nothing changes.
    std::string before = call_rows();
    posted_messages::bodies().clear();
    // Leg 90 is part of the hunt call and not of target_call, so the request has to be dropped
    // before the first write or message.
    transfer_leg_to_call(target_call, leg_on("91"), leg_on("90"));
    EXPECT_EQ(call_rows(), before);
    EXPECT_TRUE(posted_messages::bodies().empty());
}

TEST_F(Transfer, BrowserCommands) {
    int32_t call = talking("web@h", 100, alice);  // bob 100 with alice 101
    set_cell(legs, leg_on("101"), "cid", str("web-a@h"), false, false);
    str alice_text = str_from_int(alice);
    // Hold and resume follow the state of the account's own leg.
    websocket_toggle_hold(alice_text, str("web@h"));
    set_cell(legs, leg_on("101"), "state", str("holding"), false, false);
    websocket_toggle_hold(alice_text, str("web@h"));
    websocket_toggle_hold(str_from_int(carol), str("web@h"));  // no leg of carol's
    auto talks = posted_messages::of("SendNotifyTalk");
    ASSERT_EQ(talks.size(), 2u);
    EXPECT_EQ(text_of(posted_messages::child(talks[0], "CallID")), "101");
    EXPECT_EQ(text_of(posted_messages::child(talks[0], "Event")), "hold");
    EXPECT_EQ(text_of(posted_messages::child(talks[1], "Event")), "talk");

    // make-call: the session's own account calls, whatever address it might
    // name; an account that does not exist, or no destination, does nothing.
    websocket_make_call(alice_text, str("+4930123"));
    websocket_make_call(str("999"), str("123"));
    websocket_make_call(str(""), str("123"));
    websocket_make_call(alice_text, str(""));
    // A single line for four commands: the user 201 is looked up from the session's account, and
    // the other three never reach the hook.
    EXPECT_EQ(hook_calls, std::vector<std::string>{"dial " + text_of(alice_text) + " 201 +4930123"});

    // A blind transfer by someone who is no party of the call does nothing.
    std::string before = call_rows();
    // These run before the real transfer, while alice still has her leg, so each fails for its own
    // reason: no leg in the call, an unknown Call-ID, an empty destination.
    websocket_blind_transfer(str_from_int(carol), str("web@h"), str(), str("203"));
    websocket_blind_transfer(alice_text, str("nothing@h"), str(), str("203"));
    websocket_blind_transfer(alice_text, str("web@h"), str(), str(""));
    EXPECT_EQ(call_rows(), before);

    // Alice hands bob on to carol: alice's leg goes, bob's is the call's.
    posted_messages::bodies().clear();
    websocket_blind_transfer(alice_text, str("web@h"), str(), str("203"));
    std::vector<std::string> lines = posted_lines();
    ASSERT_FALSE(lines.empty());
    // Unlike with a REFER there is no request to answer, so hanging up alice's leg is the very
    // first message.
    EXPECT_EQ(lines[0], "SetDialogState 101 486 Busy Here");
    ASSERT_TRUE(call_object_exists(call));
    EXPECT_EQ(get_primary_leg(call), leg_on("100"));

    // Clearing a call ends every leg of it.
    int32_t other = talking("clear@h", 110, carol);
    posted_messages::bodies().clear();
    // The call is named by its Call-ID alone; no account is passed, and both parties, 110 and 111,
    // are hung up.
    websocket_clear_call(str("clear@h"));
    lines = posted_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 110 486 Busy Here"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDialogState 111 486 Busy Here"),
              lines.end());
    (void)other;
}

TEST_F(AttendedTransfer, BrowserAttendedTransferNamesTheConsultationByCallId) {
    set_cell(legs, leg_on("61"), "cid", str("first-a@a"), false, false);
    posted_messages::bodies().clear();
    websocket_attended_transfer(str_from_int(alice), str("consult@a"), str("<sip:201@example.com>"),
                                str("sip:203@example.com"), str("first@a"));
    // The command shares the answer path of a REFER, but no request stands behind it, so the CSeq
    // is 0. The consultation call is named by Call-ID only, without the tags a Replaces value
    // would need.
    EXPECT_EQ(answers(), std::vector<std::string>{"61 0 202 Accepted"});
    EXPECT_NE(str_to_int(get(legs, transferee, "ref")), first);
    // Not a party of the call: nothing.
    posted_messages::bodies().clear();
    int dave = make_account(domain, "204", "extensions");
    websocket_attended_transfer(str_from_int(dave), str("consult@a"), str(), str("sip:1@x"),
                                str("first@a"));
    EXPECT_TRUE(posted_messages::bodies().empty());
}

}  // namespace calls_transfer
}  // namespace
