// Backup and restore of a configuration of 100,000 row files (max_tar 0),
// beside GNU tar packing and unpacking the same tree and a bare read of the
// same files (cat to /dev/null), in the same run.
//   build/bench/backup_bench --benchmark_min_time=1x
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/mutex.h"
#include "net/run_locks.h"
#include "process/config_backup.h"
#include "store/settings_registry.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const char* const trees = "pbx.xml users user_alias extensions";

struct configuration {
    std::string root;
    str archive;
    configuration() {
        char name[] = "/tmp/korvane-backup-bench-XXXXXX";
        root = mkdtemp(name);
        std::filesystem::current_path(root);
        std::filesystem::create_directories("source");
        std::filesystem::current_path("source");
        std::ofstream("pbx.xml") << "<?xml version=\"1.0\"?><pbx-config><max_tar>0</max_tar></pbx-config>";
        const int accounts = 33334;  // three row files each
        for (const char* t : {"users", "user_alias", "extensions"})
            std::filesystem::create_directory(t);
        for (int i = 1; i <= accounts; i++) {
            std::string id = std::to_string(i);
            std::ofstream("users/" + id + ".xml")
                << "<row><alias>" << id << "</alias><domain>1</domain><type>extensions</type><id>"
                << id << "</id></row>";
            std::ofstream("user_alias/" + id + ".xml")
                << "<row><user>" << id << "</user><domain>1</domain><name>" << 1000 + i
                << "</name></row>";
            std::ofstream("extensions/" + id + ".xml")
                << "<row><first_name>Ext</first_name><display_name>" << id
                << "</display_name></row>";
        }
        mutex_lock(ctrl_run_mutex, "backup_bench", 1);
        ctrl_load_registry();
        ctrl_write_registry(find_setting(str("max_tar")), str("0"), false);
    }
    ~configuration() {
        mutex_unlock(ctrl_run_mutex, "backup_bench", 2);
        std::filesystem::current_path("/tmp");
        std::filesystem::remove_all(root);
    }
};

str joined(const std::list<str>& chunks) {
    int total = 0;
    for (const str& chunk : chunks)
        total += str_length(chunk);
    str all(static_cast<const char*>(nullptr), total);
    char* p = str_data_writable(all);
    for (const str& chunk : chunks) {
        memcpy(p, str_data(chunk), size_t(str_length(chunk)));
        p += str_length(chunk);
    }
    return all;
}

configuration& tree() {
    static configuration c;
    return c;
}

void shell(benchmark::State& state, const std::string& command) {
    if (system(command.c_str()) != 0) state.SkipWithError(command.c_str());
}

void BM_backup(benchmark::State& state) {
    configuration& c = tree();
    std::filesystem::current_path(c.root + "/source");
    for (auto _ : state) {
        std::list<str> out;
        if (!create_backup(out)) state.SkipWithError("backup failed");
        // The web server sends the chunks as they are; the restore below
        // takes the archive as one upload.
        state.PauseTiming();
        c.archive = joined(out);
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(str_length(c.archive));
}

void BM_restore(benchmark::State& state) {
    configuration& c = tree();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(c.root + "/restored");
        std::filesystem::create_directories(c.root + "/restored");
        std::filesystem::current_path(c.root + "/restored");
        state.ResumeTiming();
        bool settings_came;
        if (!unpack_backup(c.archive, settings_came)) state.SkipWithError("restore failed");
    }
}

void BM_gnu_tar_pack(benchmark::State& state) {
    for (auto _ : state)
        shell(state, "cd " + tree().root + "/source && tar -cf ../gnu.tar " + trees);
}

void BM_gnu_tar_unpack(benchmark::State& state) {
    for (auto _ : state)
        shell(state, "cd " + tree().root + " && rm -rf unpacked && mkdir unpacked && "
                     "tar -xf gnu.tar -C unpacked");
}

void BM_cat_to_dev_null(benchmark::State& state) {
    for (auto _ : state)
        shell(state, "cd " + tree().root + "/source && find " + trees +
                         " -type f -print0 | xargs -0 cat > /dev/null");
}

}  // namespace

BENCHMARK(BM_backup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_restore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_gnu_tar_pack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_gnu_tar_unpack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cat_to_dev_null)->Unit(benchmark::kMillisecond)->Iterations(3);
