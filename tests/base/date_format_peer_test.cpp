// Date texts read back by Python's e-mail date parser and compared with its
// own formatting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/date_format.h"
#include "support/hex.h"
#include "support/shell.h"

namespace {
namespace base_date_format_peer {

TEST(DateFormatPeer, PythonReadsAndWritesTheSameDates) {
    std::string lines;
    for (uint64_t t = 0; t <= 4102444799u; t += 7919 * 3607 + 13)
        lines += std::to_string(t) + "|" + text_of(format_rfc1123_date(uint32_t(t))) + "|" +
                 text_of(format_email_date(uint32_t(t))) + "\n";
    std::string path = temp_file(lines);
    const char* script =
        "import sys, email.utils\n"
        "bad = 0\n"
        "for line in open(sys.argv[1]):\n"
        "    t, rfc, mail = line.rstrip('\\n').split('|')\n"
        "    t = int(t)\n"
        "    try:\n"
        "        ok = (email.utils.parsedate_to_datetime(rfc).timestamp() == t and\n"
        "              email.utils.parsedate_to_datetime(mail).timestamp() == t and\n"
        "              email.utils.formatdate(t, usegmt=True) == rfc and\n"
        "              email.utils.formatdate(t) == mail)\n"
        "    except ValueError:\n"
        "        ok = False\n"
        "    if not ok:\n"
        "        bad += 1\n"
        "        print(line.strip(), email.utils.formatdate(t, usegmt=True))\n"
        "print('bad', bad)\n";
    std::string script_path = temp_file(script);
    std::string out = run_command("python3 " + script_path + " " + path + " 2>&1");
    EXPECT_EQ(out.find("bad 0"), 0u) << out.substr(0, 2000);
    unlink(path.c_str());
    unlink(script_path.c_str());
}

}  // namespace base_date_format_peer
}  // namespace
