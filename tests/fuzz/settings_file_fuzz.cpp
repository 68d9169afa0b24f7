// Drives the settings-file loader with arbitrary bytes as pbx.xml: whatever
// it takes from the file must save and load again to the same values.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/files.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"

namespace {

// A private working directory: loading also scans it for audio folders.
// Memory-backed when the system has one, since every save syncs the file.
struct work_dir {
    work_dir() {
        char shm[] = "/dev/shm/korvane-settings-fuzz-XXXXXX";
        char tmp[] = "/tmp/korvane-settings-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        if (!made || chdir(made) != 0) abort();
        path = made;
    }
    ~work_dir() {
        unlink("pbx.xml");
        if (chdir("/") == 0) rmdir(path.c_str());
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static work_dir dir;
    if (!write_file(str(data, int(size)), str("pbx.xml"))) abort();
    ctrl_load_registry();
    str loaded[setting_slots];
    for (int slot = 0; slot < setting_slots; slot++)
        loaded[slot] = get_setting_value(slot);
    str key = get_cell_key_constant();
    ctrl_save_registry();
    ctrl_load_registry();
    for (int slot = 0; slot < setting_slots; slot++)
        if (slot != slot_random && !str_equals(loaded[slot], get_setting_value(slot))) abort();
    if (!str_equals(key, get_cell_key_constant())) abort();
    return 0;
}
