// Start-up data sanity and upgrades.
#include "process/data_upgrade.h"

#include "base/random.h"

namespace {

const char password_alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";

str random_text(const char* alphabet, int alphabet_size, int n) {
    str text;
    for (int i = 0; i < n; i++)
        str_append_char(text, (unsigned char)alphabet[random_range(0, uint32_t(alphabet_size))]);
    return text;
}

}  // namespace

str make_random_password() {
    return random_text(password_alphabet, int(sizeof password_alphabet) - 1, 16);
}

str make_random_digits() {
    return random_text("0123456789", 10, 10);
}

void upgrade_data() {}
void rewrite_mac_table() {}
void renormalize_address_book() {}
