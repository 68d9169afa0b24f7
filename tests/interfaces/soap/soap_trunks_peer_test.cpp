// A trunk created over SOAP at the running daemon registers with its
// carrier: a sipp registrar challenges the REGISTER and accepts the Digest
// answer of the password given in the request; the trunk deleted over SOAP
// is gone, and the password never enters the log.
#include <gtest/gtest.h>

#include "tests/interfaces/soap/soap_sip_daemon.h"

namespace {
namespace interfaces_soap_soap_trunks_peer {

using namespace soap_sip;

TEST(soap_trunks_peer, created_trunk_registers_with_its_carrier_and_is_deleted) {
    sip_daemon d("", {});
    ASSERT_TRUE(d.ready) << d.log();
    int carrier = free_loopback_port();
    std::string trace = d.trace_path("trunk_registrar", carrier);
    background_command registrar(
        "cd " + d.dir + " && timeout 120 sipp -sf " + std::string(source_dir()) +
        "/tests/process/sipp/trunk_registrar.xml -t u1 -m 1 -nostdin "
        "-recv_timeout 100000 -i 127.0.0.1 -p " +
        std::to_string(carrier) + " -trace_msg -message_file " + trace + " >/dev/null 2>&1");
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, carrier); }));

    reply r =
        d.post(request("CreateTrunk", {{"@REGISTRAR@", "127.0.0.1:" + std::to_string(carrier)}}));
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    std::string trunk = element_text(r.body, "Index");
    ASSERT_NE(trunk, "0") << r.body << d.log();
    ASSERT_NE(trunk, "") << r.body << d.log();

    // The registrar saw the REGISTER for the trunk's account and took the
    // Digest answer (sipp ends 0 only then).
    ASSERT_TRUE(registrar.ended()) << d.log();
    EXPECT_EQ(registrar.code, 0) << read_text(trace) << d.log();
    EXPECT_NE(read_text(trace).find("REGISTER sip:"), std::string::npos);
    EXPECT_NE(read_text(trace).find("7000@carrier.test"), std::string::npos);

    // The same name again is refused; the trunk is deleted by name.
    r = d.post(request("CreateTrunk", {{"@REGISTRAR@", "127.0.0.1:1"}}));
    EXPECT_EQ(element_text(r.body, "Index"), "0") << r.body;
    r = d.post(request("DeleteTrunk"));
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Ok"), "true") << r.body;
    EXPECT_TRUE(eventually([&] { return d.rows("trunks", "<name>carrier</name>") == 0; }));
    r = d.post(request("DeleteTrunk"));
    EXPECT_EQ(element_text(r.body, "Ok"), "false") << r.body;
    EXPECT_TRUE(eventually([&] { return d.log_has("trunk(carrier) does not exists"); })) << d.log();
    EXPECT_FALSE(d.log_has("trunk-secret-9")) << d.log();
}

}  // namespace interfaces_soap_soap_trunks_peer
}  // namespace
