// Provisioning descriptions and requested file names from outside: the
// description as an administrator uploads it, the name as a phone asks.
// A match has the pattern's length and captures one byte per "?"; a chosen
// definition's MAC is empty or 12 upper-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/str.h"
#include "provisioning/pnp_definitions.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        register_tables();
        set_table_persistent(pnp_parms, false);
        ready = true;
    }
    str input(data, int(size));
    int cut = str_find(input, str("\n"));
    str name = cut < 0 ? input : str_left(input, cut);
    str pattern = cut < 0 ? str() : str_from(input, cut + 1);
    str capture;
    if (match_file_pattern(name, pattern, capture)) {
        int wild = 0;
        for (int i = 0; i < str_length(pattern); i++)
            wild += str_char_at(pattern, i) == '?';
        if (str_length(name) != str_length(pattern) || str_length(capture) != wild) abort();
    }
    load_pnp_xml(input);
    load_pnp_xml(str("<plug-and-play><file name=\"f\"><pattern mac=\"1\">?") + pattern +
                 str("</pattern><user-agent>") + name + str("</user-agent></file></plug-and-play>"));
    bool authenticate = false;
    str mac;
    str chosen = find_pnp_definition(str("x") + name, str("http"), name, authenticate, mac, capture);
    if (!str_is_empty(mac)) {
        if (str_length(mac) != 12) abort();
        for (int i = 0; i < 12; i++) {
            unsigned char c = str_char_at(mac, i);
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) abort();
        }
    }
    is_prov_prefix_path(name);
    return 0;
}
