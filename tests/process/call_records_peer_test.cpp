// Call records of the running daemon reaching real receivers: a registered
// sipp phone of extension 201 calls out over trunk 3, whose sipp carrier
// answers. The legs reach a Python HTTP sink as JSON ("call-data-record")
// and SOAP (`sns:CDR`), a socat listener as TCP lines, the day's CSV file,
// and aiosmtpd as mail; the whole call reaches the sink as "webcdr" JSON
// and a socat listener standing in for MongoDB as OP_INSERT (no MongoDB
// server in Debian, and current servers refuse OP_INSERT). A domain's own
// file and line addresses that lead elsewhere write and send nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_call_records_peer {

using namespace daemon_fixture;

const char* const credentials = "-key user 201 -au 201 -ap pw-201-secret";

struct listener {
    int port = free_loopback_port();
    std::string file;
    std::unique_ptr<background_command> socat;
    void start(const std::string& path) {
        file = path;
        socat = std::make_unique<background_command>(
            "exec socat -u TCP-LISTEN:" + std::to_string(port) +
            ",bind=127.0.0.1,reuseaddr OPEN:" + file + ",creat,append 2>/dev/null");
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, port); });
    }
    void stop() { socat.reset(); }
};

// The receivers, started before the daemon that names them.
struct receivers {
    int sink = free_loopback_port(), smtp = free_loopback_port();
    listener line, refused_line, mongo;
    work_dir sink_dir, mail_dir, files;
    std::unique_ptr<background_command> sink_server, mail_server;
    receivers() {
        line.start(files.path + "/line.txt");
        refused_line.start(files.path + "/refused-line.txt");
        mongo.start(files.path + "/mongo-1.bin");
        sink_server = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/process/records_peer/record_sink.py " + std::to_string(sink) + " " +
            sink_dir.path + " 2>/dev/null");
        mail_server = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/interfaces/smtp_fixture.py plain " + std::to_string(smtp) + " " +
            mail_dir.path + " none none >/dev/null 2>&1");
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, sink); });
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, smtp); });
    }
    std::string settings() const {
        std::string local = "127.0.0.1:";
        return "<log_event_webserver>9</log_event_webserver><save_registration>true</"
               "save_registration>"
               "<email_smtp>" +
               local + std::to_string(smtp) +
               "</email_smtp><email_from>pbx@example.com</email_from><soap_cdr_adr>json://" +
               local + std::to_string(sink) + "/json soap://" + local + std::to_string(sink) +
               "/soap cdr:" + local + std::to_string(line.port) +
               " file:calls.csv mailto:ops@example.com webcdr://" + local + std::to_string(sink) +
               "/webcdr mongodb:" + local + std::to_string(mongo.port) + "/pbx/cdr</soap_cdr_adr>";
    }
    std::string domain_columns() const {
        return "<country_code>49</country_code><area_code>30</area_code>"
               "<default_dialplan>1</default_dialplan><cdr_adr>file:../../x.txt cdr:127.0.0.1:" +
               std::to_string(refused_line.port) + "</cdr_adr>";
    }
};

// The daemon with extension 201 and trunk 3 towards the carrier; trunk
// rows are read at start, so it is started again once they are written.
struct records_daemon : receivers, sip_daemon {
    int carrier = free_loopback_port(), carrier_media = free_media_ports();

    records_daemon()
        : sip_daemon(settings(), {"<password>pw-201-secret</password>"}, domain_columns()) {
        if (!ready) return;
        stop_and_wait(child);
        ready = false;
        write_text(dir.path + "/trunks/3.xml",
                   "<row><name>carrier-3</name><domain>1</domain><type>gateway</type>"
                   "<reg_registrar>127.0.0.1:" +
                       std::to_string(carrier) +
                       "</reg_registrar><hru>{request-uri}</hru><ht>&lt;{request-uri}&gt;</ht>"
                       "<hf>&lt;sip:{from-user}@example.com&gt;</hf></row>");
        write_text(dir.path + "/dial_plan/1.xml", "<row><name>Outside</name></row>");
        write_text(dir.path + "/dial_plan_entry/1.xml",
                   "<row><id>1</id><preference>20</preference><pattern>9*</pattern>"
                   "<trunk>3</trunk><replacement></replacement></row>");
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 3 sine 440 vol 0.5");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }

    // One call out over the trunk; its Call-ID, empty when it failed.
    std::string call_out(std::string& why) {
        std::string carrier_trace = trace_path("carrier", carrier);
        background_command answering(sipp("trunk_uas_answer.xml", carrier,
                                          "-mp " + std::to_string(carrier_media), carrier_trace));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, carrier); });
        int port = free_loopback_port();
        std::string trace;
        if (run_sipp("register_refresh.xml", port, credentials, trace_path("register", port),
                     trace) != 0) {
            why = trace;
            return "";
        }
        std::string call_trace = trace_path("caller", port);
        int code = run_sipp("trunk_caller.xml", port,
                            std::string("-s 90301234 ") + credentials + " -aa -mp " +
                                std::to_string(free_media_ports()),
                            call_trace, trace);
        answering.ended();
        if (code != 0) {
            why = trace + read_all(carrier_trace);
            return "";
        }
        std::string id = sip_call_id(trace);
        eventually([&] { return rows("cdr", id) == 1; });
        return id;
    }
};

std::string sink_files(const records_daemon& d, const std::string& word) {
    return run_command("ls " + d.sink_dir.path + " | grep -- '-" + word + ".body$' | wc -l");
}

TEST(call_records_peer, one_trunk_call_reaches_every_receiver) {
    records_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string why;
    std::string call_id = d.call_out(why);
    ASSERT_FALSE(call_id.empty()) << why << d.log();
    const std::string& sink = d.sink_dir.path;

    // Two legs (the extension's and the trunk's), each posted twice.
    ASSERT_TRUE(eventually([&] { return sink_files(d, "json") == "2"; })) << d.log();
    ASSERT_TRUE(eventually([&] { return sink_files(d, "soap") == "2"; })) << d.log();
    EXPECT_EQ(run_command("for f in " + sink +
                          "/*-json.body; do jq -r 'keys|length' $f; done | "
                          "sort -u"),
              "31");
    EXPECT_EQ(run_command("jq -r 'select(.TrunkID==\"3\")|.TrunkName' " + sink + "/*-json.body"),
              "carrier-3");
    EXPECT_EQ(run_command("for f in " + sink +
                          "/*-soap.body; do xmllint --noout $f && echo ok; "
                          "done | sort -u"),
              "ok");
    EXPECT_EQ(run_command("grep -l 'SOAPAction: Trunk-CDR' " + sink + "/*-soap.head | wc -l"), "2");

    // The whole call, once, with its trunk leg.
    ASSERT_TRUE(eventually([&] { return sink_files(d, "webcdr") == "1"; })) << d.log();
    EXPECT_EQ(run_command("jq -r '[.callid, (.trunklegs|length), .trunklegs[0].trunk, "
                          "(.extensionlegs|length)]|join(\" \")' " +
                          sink + "/*-webcdr.body"),
              call_id + " 1 3 1");

    // The TCP line of each leg in the default layout: 14 + 5 + 10 + 5.
    ASSERT_TRUE(eventually([&] {
        return run_command("grep -c . " + d.line.file + " 2>/dev/null") == "2";
    })) << d.log();
    EXPECT_EQ(run_command("tr -d '\\r' < " + d.line.file +
                          " | awk '{ print length($0) }' | "
                          "sort -u"),
              "34");

    // The CSV file: header and two rows of nineteen fields.
    ASSERT_TRUE(eventually([&] {
        return run_command("grep -c . " + d.dir.path + "/calls.csv 2>/dev/null") == "3";
    })) << d.log();
    EXPECT_EQ(
        run_command("/usr/bin/python3 -c 'import csv; rows = list(csv.reader(open(\"" + d.dir.path +
                    "/calls.csv\", newline=\"\"))); print(rows[0][0], "
                    "sorted(set(len(r) for r in rows)))'"),
        "domain [19]");

    // The mailed records, one per leg.
    EXPECT_TRUE(eventually([&] {
        return rows_holding(d.mail_dir.path, "Trunk CDR for call with").size() == 2;
    })) << d.log();

    // MongoDB: one OP_INSERT of the call into pbx.cdr.
    ASSERT_TRUE(eventually([&] {
        return run_command("/usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/process/records_peer/read_mongo.py " + d.mongo.file +
                           " 2>/dev/null | wc -l") == "1";
    })) << d.log();
    EXPECT_EQ(run_command("/usr/bin/python3 " + std::string(source_dir()) +
                          "/tests/process/records_peer/read_mongo.py " + d.mongo.file),
              "1 2002 pbx.cdr domain,callid,from,to,start,connect,end,recordings,trunklegs,"
              "extensionlegs,states direction,from,to,remoteparty,localparty,trunk,cost,start,"
              "connect,end,ipadr,quality,cmc,extension,codec,mos");

    // The domain's own addresses that lead elsewhere: nothing written, sent.
    EXPECT_TRUE(d.log_has("CDR URL: File name cdr/example.com/../../x.txt refused")) << d.log();
    EXPECT_TRUE(d.log_has(
        "CDR URL: Line address cdr:127.0.0.1:" + std::to_string(d.refused_line.port) + " refused"));
    EXPECT_EQ(read_all(d.refused_line.file), "");
    EXPECT_NE(access((d.dir.path + "/../x.txt").c_str(), F_OK), 0);

    // The MongoDB listener stopped: the next call's record is lost and
    // logged; started again, it gets the record after that, which counts on.
    d.mongo.stop();
    ASSERT_FALSE(d.call_out(why).empty()) << why << d.log();
    EXPECT_TRUE(eventually([&] { return d.log_has("Connection closed on MongoDB"); })) << d.log();
    d.mongo.start(d.files.path + "/mongo-2.bin");
    // The connect refused during the second call rests the address for a
    // second, well within the third call's three.
    ASSERT_FALSE(d.call_out(why).empty()) << why << d.log();
    ASSERT_TRUE(eventually([&] {
        return run_command("/usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/process/records_peer/read_mongo.py " + d.mongo.file +
                           " 2>/dev/null | cut -d' ' -f1") == "3";
    })) << d.log();
}

}  // namespace process_call_records_peer
}  // namespace
