// Settings of the server half for a test: written through the Setting
// message, restored to empty when the test ends.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "link/server_dispatch.h"
#include "sip/sip_transport.h"

struct server_settings {
    std::vector<std::string> names;
    str (*saved_reader)(int);

    // The server half's own copy is read, whatever reader a test left set.
    server_settings() : saved_reader(sip_setting_reader) { sip_setting_reader = nullptr; }

    void set(const char* name, const char* value) {
        names.push_back(name);
        srv_dispatch_soap(str_format(
            "<Envelope><Body><Setting><Name>%S</Name><Value>%m</Value></Setting></Body></Envelope>",
            name, str(value)));
    }
    ~server_settings() {
        for (const std::string& n : names)
            set_empty(n.c_str());
        sip_setting_reader = saved_reader;
    }

  private:
    void set_empty(const char* name) {
        srv_dispatch_soap(str_format(
            "<Envelope><Body><Setting><Name>%S</Name><Value></Value></Setting></Body></Envelope>",
            name));
    }
};
