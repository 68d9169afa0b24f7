// A call-port table under test: logging on, server settings set for one test
// and put back, the control-bound messages read back, and every port freed
// and unlisted again at the end, whatever the test left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "link/srv_registry.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_life.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/link/element_record.h"
#include "tests/link/posted_bodies.h"

class port_table_test : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_logging = logging_active;
        saved_media_level = get_log_level(LOG_MEDIA);
        saved_general_level = get_log_level(LOG_GENERAL);
        saved_hooks = call_port_hooks;
        logging_active = true;
        set_log_level(LOG_MEDIA, str("9"));
        set_log_level(LOG_GENERAL, str("9"));
        set_log_max_entries(-1);
        release_all();
        drain();
        restart_log_capture();
    }
    void TearDown() override {
        release_all();
        drain();
        for (auto it = saved_settings.rbegin(); it != saved_settings.rend(); ++it)
            write_setting(it->first, it->second);
        call_port_hooks = saved_hooks;
        set_log_level(LOG_MEDIA, str_from_int(saved_media_level));
        set_log_level(LOG_GENERAL, str_from_int(saved_general_level));
        logging_active = saved_logging;
    }

    // A server-half setting for this test only.
    void set_setting(const char* name, const char* value) {
        saved_settings.emplace_back(name, text_of(srv_read_registry(srv_setting_index(name))));
        write_setting(name, value);
    }

    // Allocates and frees ports until `number` was the last one taken, so
    // the next allocation tries number + 1 first.
    static void move_cursor_past(int number) {
        for (int i = 0; i <= call_port_count; i++) {
            int taken = allocate_call_port(str("cursor@test"), str());
            ASSERT_GE(taken, 0);
            erase_call_port(taken);
            if (taken == number) break;
        }
        drain();
    }

    // Erases every port in use and forgets whatever is still listed; every
    // record is then as a fresh process has it, so that a port a test sets
    // up by hand finds nothing of an earlier test's call.
    static void release_all() {
        for (int n = 0; n < call_port_count; n++) {
            call_port& port = get_call_port(n);
            if (port.number == n) erase_call_port(n);
            port = call_port();
        }
        clear_call_id_map();
    }

  private:
    static void write_setting(const std::string& name, const std::string& value) {
        soap_setting(element_record(
            str_format("<Name>%m</Name><Value>%m</Value>", str(name.c_str()), str(value.c_str()))));
    }

    bool saved_logging = false;
    int saved_media_level = 0;
    int saved_general_level = 0;
    call_port_hook_table saved_hooks = {};
    std::vector<std::pair<std::string, std::string>> saved_settings;
};
