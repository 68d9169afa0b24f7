// Table access on a running daemon: python3-zeep with the test WSDL as a
// generic SOAP 1.1 client over HTTP and over HTTPS with a password, and curl
// posting the request files; every reply passes xmllint, secrets come back
// masked, and a mask written back keeps the stored secret.
#include <gtest/gtest.h>

#include "soap_peer.h"

namespace {
namespace interfaces_soap_soap_tables_peer {

using namespace soap_peer;

std::string zeep(const std::string& url, const std::string& ca, const std::string& credentials) {
    std::string folder = std::string(source_dir()) + "/tests/interfaces/soap/";
    return run_command("/usr/bin/python3 " + folder + "soap_zeep_client.py " + folder +
                       "soap_admin.wsdl " + url + " " + ca + " " + credentials + " 2>&1");
}

TEST(soap_tables_peer, a_generic_soap_toolkit_reads_and_writes_rows) {
    soap_daemon d("<soap_trusted_ip>localhost admin:s3cret</soap_trusted_ip>", false);
    std::string ca = d.certify();
    ASSERT_FALSE(ca.empty());
    ASSERT_TRUE(d.start());
    for (bool tls : {false, true}) {
        std::string out = zeep(d.url("/soap", tls), ca, tls ? "admin:s3cret" : "");
        size_t at = out.find("set ");
        ASSERT_NE(at, std::string::npos) << out;
        std::string row = out.substr(at + 4, out.find('\n', at) - at - 4);
        EXPECT_NE(out.find("get name=zeep.example prov_pass=********\n"), std::string::npos) << out;
        EXPECT_NE(out.find("again mb_size=7\n"), std::string::npos) << out;
        EXPECT_NE(out.find("search "), std::string::npos) << out;
        EXPECT_NE(out.find("index True"), std::string::npos) << out;
        std::string file;
        EXPECT_TRUE(eventually([&] {
            file = d.stored("domains", std::stoi(row));
            return file.find("<mb_size>7</mb_size>") != std::string::npos;
        })) << file;
        EXPECT_EQ(file.find("s<cret"), std::string::npos) << file;
        EXPECT_EQ(file.find("********"), std::string::npos) << file;
        EXPECT_NE(file.find("<prov_pass encrypted=\"true\">"), std::string::npos) << file;
    }
}

TEST(soap_tables_peer, request_files_posted_with_curl) {
    soap_daemon d;
    ASSERT_TRUE(d.ready);
    struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"DBSet.xml", "<sns:DBSetResponse><Index>2</Index></sns:DBSetResponse>"},
        {"DBSet_mask.xml", "<sns:DBSetResponse><Index>2</Index></sns:DBSetResponse>"},
        {"DBGet.xml",
         "<sns:DBGetResponse><Column><Name>mb_size</Name><Value>9</Value></Column><Column><Name>"
         "name</Name><Value>curl.example</Value></Column><Column><Name>prov_pass</Name><Value>"
         "********</Value></Column></sns:DBGetResponse>"},
        {"DBSearch.xml", "<sns:DBSearchResponse><Index>1</Index></sns:DBSearchResponse>"},
        // The certificates stay out of reach; the last element answers.
        {"DBIndex_certificates.xml", "<sns:DBGetResponse></sns:DBGetResponse>"},
    };
    for (auto& k : cases) {
        reply r = d.post_file(request_file(k.file));
        EXPECT_EQ(r.code, 200) << k.file;
        EXPECT_NE(r.body.find(k.expected), std::string::npos) << k.file << ": " << r.body;
        EXPECT_TRUE(well_formed(r.body)) << k.file << ": " << r.body;
    }
    // The secret was stored enciphered and the mask did not replace it.
    EXPECT_TRUE(eventually([&] {
        std::string file = d.stored("domains", 2);
        return file.find("<mb_size>9</mb_size>") != std::string::npos &&
               file.find("<prov_pass encrypted=\"true\">") != std::string::npos &&
               file.find("a<b") == std::string::npos && file.find("****") == std::string::npos;
    })) << d.stored("domains", 2);
}

}  // namespace interfaces_soap_soap_tables_peer
}  // namespace
