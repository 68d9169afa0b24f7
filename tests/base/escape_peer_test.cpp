// JSON strings written by json_escape, read back by Python's JSON decoder:
// every valid UTF-8 text comes back as the same characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/escape.h"
#include "support/hex.h"

namespace {
namespace base_escape_peer {

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

TEST(escape_peer, python_reads_back_every_character) {
    std::vector<std::string> inputs;
    std::string controls;
    for (unsigned c = 0; c < 0x80; c++)
        append_utf8(controls, c);
    inputs.push_back(controls);
    for (unsigned cp : {0x80u, 0x7ffu, 0x800u, 0xd7ffu, 0xe000u, 0xfffdu, 0xffffu, 0x10000u,
                        0x1f600u, 0x10ffffu}) {
        std::string one = "a";
        append_utf8(one, cp);
        inputs.push_back(one);
    }
    unsigned seed = 7;
    for (int i = 0; i < 300; i++) {
        std::string mixed;
        for (int k = 0; k < 12; k++) {
            seed = seed * 1103515245u + 12345u;
            unsigned cp = (seed >> 3) % 0x110000;
            if (cp >= 0xd800 && cp <= 0xdfff) cp = '"';
            append_utf8(mixed, cp);
        }
        inputs.push_back(mixed);
    }

    char path[] = "/tmp/korvane_json_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    for (auto& in : inputs) {
        std::string escaped = text_of(json_escape(str(in.data(), int(in.size()))));
        fprintf(f, "%s\t\"%s\"\n", hex_of(str_of(in)).c_str(), escaped.c_str());
    }
    fclose(f);

    std::string script =
        "import json,sys\n"
        "n=0\n"
        "for line in open(sys.argv[1],encoding='ascii'):\n"
        "  h,j=line.rstrip('\\n').split('\\t',1)\n"
        "  if json.loads(j)!=bytes.fromhex(h).decode('utf-8'): print('mismatch',h); sys.exit(1)\n"
        "  n+=1\n"
        "print('ok',n)\n";
    std::string command = "python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" " + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    std::string output;
    while (fgets(buffer, sizeof buffer, p))
        output += buffer;
    int status = pclose(p);
    unlink(path);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok " + std::to_string(inputs.size()) + "\n");
}

}  // namespace base_escape_peer
}  // namespace
