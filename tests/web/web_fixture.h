// A web connection on loopback for the web server's tests: a scratch working
// directory, the catalogue's tables and default settings, a listener and a
// client socket whose connection the test feeds through on_input, reading
// what the server sends from the client side.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/log.h"
#include "net/listen_ports.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/paths.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/server/connection_input.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_sessions.h"

namespace web_test {

// Each client comes from its own loopback address, so the failures counted
// against one source never reach the next test.
inline uint32_t next_source() {
    static uint32_t n = 0;
    n++;
    return (127u << 24) | (2u << 16) | ((n / 200) << 8) | (1 + n % 200);
}

class web_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = registry;
        for (int slot = 0; slot < setting_slots; slot++) {
            registry.names[slot] = str(setting_catalogue[slot].name);
            registry.values[slot] = str(setting_catalogue[slot].default_value);
        }
        set("blacklist_attempts", "1000");
        register_tables();
        set_web_html_directory(str(source_dir()) + "/html");
        // The loading of text files finds the web files, as the control
        // half's wiring connects them.
        web_file_lookup = lookup_for_load_text_file;
        builtin_file_store.clear();
        ASSERT_TRUE(open_tcp_listener(port.listener, 0, false, parse_ip_adr(str("127.0.0.1"))));
        logging_active = true;
        set_log_level(LOG_WEBSERVER, str("9"));
        set_log_max_entries(-1);
    }
    void TearDown() override {
        for (int fd : clients)
            close(fd);
        connection_table.clear();
        session_map.clear();
        close_tcp_listener(port.listener);
        listen_ports.remove_if([this](const listen_port& l) { return &l == &port; });
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &admins,
                         &webpages, &macs, &extlog, &certificates, &trunks})
            drop_all_rows(*t);
        translation_dictionary.clear();
        dictionary_languages.clear();
        builtin_file_store.clear();
        logging_active = false;
        set_log_level(LOG_WEBSERVER, str("0"));
        set_log_max_entries(0);
        registry = saved;
    }

    static void set(const char* name, const char* value) {
        registry.values[find_setting(str(name))] = str(value);
    }

    // A new client; the server's side is the connection returned.
    http_connection& connect_client(bool tls = false, uint32_t source = 0) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source != 0 ? source : next_source());
        bind(fd, (sockaddr*)&from, sizeof from);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(tcp_listener_port(port.listener)));
        EXPECT_EQ(connect(fd, (sockaddr*)&to, sizeof to), 0);
        clients.push_back(fd);
        port.tls = tls;
        create_http_connection(port);
        http_connection& c = connection_table.rbegin()->second;
        client_of[c.connection_number] = fd;
        return c;
    }

    // What the server sent to the client so far.
    std::string received(const http_connection& c, int wait_ms = 50) {
        int fd = client_of[c.connection_number];
        std::string out;
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
            char buffer[65536];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
            wait_ms = 10;
        }
        return out;
    }

    std::string ask(http_connection& c, const std::string& request) {
        on_input(c, str(request.data(), int(request.size())));
        return received(c);
    }

    // Whether the server closed the client's connection.
    bool closed_by_server(const http_connection& c) {
        int fd = client_of[c.connection_number];
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) return false;
        char byte;
        return recv(fd, &byte, 1, MSG_PEEK) == 0;
    }

    int closed_client(int number) { return client_of[number]; }

    settings_registry saved;
    // Listed with the process's listeners, where the per-source limit counts
    // the connections of every web and LDAP port.
    listen_port& port = listen_ports.emplace_back();
    std::vector<int> clients;
    std::map<int, int> client_of;
    scratch_dir dir;
};

// Rows of a domain with an extension, a domain administrator and a system
// administrator.
inline void add_accounts() {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    set_cell(domains, 1, "prov_pass", str("provsecret"), false, false);
    set_cell(domain_alias, 1, "name", str("pbx.example.com"), false, false);
    set_cell(domain_alias, 1, "domain", str("1"), false, false);
    set_cell(domain_alias, 2, "name", str("localhost"), false, false);
    set_cell(domain_alias, 2, "domain", str("1"), false, false);
    set_cell(users, 10, "domain", str("1"), false, false);
    set_cell(users, 10, "type", str("extensions"), false, false);
    set_cell(users, 10, "id", str("5"), false, false);
    set_cell(users, 10, "alias", str("20"), false, false);
    set_cell(user_alias, 20, "user", str("10"), false, false);
    set_cell(user_alias, 20, "domain", str("1"), false, false);
    set_cell(user_alias, 20, "name", str("40"), false, false);
    set_cell(extensions, 5, "web_pass", str("userpass"), false, false);
    set_cell(extensions, 5, "dnd", str("false"), false, false);
    set_cell(admins, 1, "name", str("root"), false, false);
    set_cell(admins, 1, "password", str("rootpass"), false, false);
    set_cell(admins, 1, "domain", str(""), false, false);
    set_cell(admins, 2, "name", str("boss"), false, false);
    set_cell(admins, 2, "password", str("bosspass"), false, false);
    set_cell(admins, 2, "domain", str("1"), false, false);
}

// The value of a header line of an answer; empty when absent.
inline std::string header_of(const std::string& answer, const std::string& name) {
    size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

inline std::string status_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace web_test
