// Start-up's hand-over of the settings to the server half: every setting is
// posted before any thread exists, and the SIP thread, once started, leaves
// the server half's copy equal to the control half's registry with
// "finished" applied once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "link/server_queue.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "process/startup.h"
#include "sip/sip_threads.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_link_startup {

std::atomic<int> finished_count{0};
std::promise<void>* finished = nullptr;
void on_finished() {
    if (finished_count++ == 0 && finished) finished->set_value();
}

std::atomic<bool> stop_sip_thread{false};

// The SIP thread's loop (run_dravel_sip) for as long as the test needs it.
void sip_thread() {
    mutex_lock(srv_run_mutex, "sip_thread", 1);
    while (!stop_sip_thread)
        sip_loop_turn(1000);
    mutex_unlock(srv_run_mutex, "sip_thread", 2);
}

TEST(link_startup, settings_reach_the_server_half_before_its_threads_run) {
    scratch_dir dir;
    set_settings_file_path(str("pbx.xml"));
    ctrl_load_registry();
    connect_layers();
    auto saved_reaction = setting_reactions.open_sip_ports;
    setting_reactions.open_sip_ports = on_finished;
    std::promise<void> done;
    finished = &done;
    finished_count = 0;

    int named = 0;
    for (int slot = 0; slot < setting_slots; slot++)
        if (!str_is_empty(registry.names[slot])) named++;
    int waiting = srv_queue_size();
    ctrl_post_all_settings();
    EXPECT_EQ(srv_queue_size() - waiting, named + 1) << "every setting, then \"finished\"";

    stop_sip_thread = false;
    // From here two threads share the server half: the locks must be real,
    // as start_threads makes them in the daemon.
    single_threaded = false;
    std::thread sip(sip_thread);
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stop_sip_thread = true;
    wake_sip_loop();
    sip.join();
    // The tests after this one in the process find the locks as they were.
    single_threaded = true;

    EXPECT_EQ(finished_count, 1);
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_TRUE(srv_registry_is_complete());
    str control[setting_slots];
    for (int slot = 0; slot < setting_slots; slot++)
        control[slot] = ctrl_read_registry(slot);
    mutex_lock(srv_run_mutex, "test", 1);
    for (int slot = 0; slot < setting_slots; slot++) {
        if (str_is_empty(registry.names[slot])) continue;
        EXPECT_EQ(text_of(srv_read_registry(slot)), text_of(control[slot])) << text_of(registry.names[slot]);
    }
    mutex_unlock(srv_run_mutex, "test", 2);

    finished = nullptr;
    setting_reactions.open_sip_ports = saved_reaction;
    setting_reactions.read_codec_preference = nullptr;
    setting_poster = nullptr;
}

}  // namespace process_link_startup
}  // namespace
