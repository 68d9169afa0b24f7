// A certificate made by openssl is imported under its common name; an
// unreadable one changes nothing.
#include <filesystem>

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/actions/form_post.h"
#include "web/actions/uploads.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_uploads_peer {

using namespace web_test;

// Takes a key and certificate from the openssl program through the import form and back out
// through deletecert, all as an administrator on one connection. Both files are written and read
// under relative names, so the test depends on the current directory staying the same throughout.
class uploads_peer : public web_fixture {};

TEST_F(uploads_peer, openssl_certificate_is_imported_once_under_its_name) {
    // The key in PKCS#1 form, as the certificate store reads keys.
    run_command(
        "openssl genrsa -traditional -out key.pem 2048 2>/dev/null && openssl req -x509 "
        "-key key.pem -days 2 -subj /CN=pbx.test -out cert.pem 2>/dev/null");
    std::string key = read_whole("key.pem"), cert = read_whole("cert.pem");
    // The error output of openssl is thrown away, so a failed command is noticed here and not at
    // the import.
    ASSERT_FALSE(cert.empty());
    http_connection& c = connect_client();
    http_session session;
    session.session_level = level_administrator;
    session_map[str("admin")] = session;
    c.session_id = str("admin");
    c.http_version = str("HTTP/1.1");
    // The connection is reused, so the arguments of the previous post are cleared first. The
    // private key is the same each time and only the certificate text changes.
    auto import = [&](const std::string& public_text) {
        c.request_arguments.clear();
        c.request_arguments[str("importcert")] = str("1");
        c.request_arguments[str("private")] = str(key.c_str());
        c.request_arguments[str("public")] = str(public_text.c_str());
        c.request_arguments[str("type")] = str("domain");
        post_file(c, str("reg_index.htm"));
    };
    import("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    // The private key was good in this post, so a readable key alone must not leave a row behind.
    EXPECT_EQ(count_rows(certificates), 0);
    import(cert);
    import(cert);
    // Two imports of the same certificate end in one row, not two.
    ASSERT_EQ(count_rows(certificates), 1);
    int32_t row = first(certificates);
    // The name comes from the certificate itself, from the CN given to openssl, as the form sends
    // no name.
    EXPECT_EQ(text_of(get(certificates, row, "subject")), "pbx.test");
    EXPECT_EQ(text_of(get(certificates, row, "type")), "domain");
    // Without clearing, importcert would still be among the arguments and go out together with
    // deletecert.
    c.request_arguments.clear();
    c.request_arguments[str("deletecert")] = str_from_int(row);
    post_file(c, str("reg_index.htm"));
    EXPECT_EQ(count_rows(certificates), 0);
}

}  // namespace web_actions_uploads_peer
}  // namespace
