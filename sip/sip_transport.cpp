// Stand-ins for the SIP transport until it lands: the sending socket's
// identity from the routing table, sending through a hook.
#include "sip/sip_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/mutex.h"
#include "net/run_locks.h"

trunk_index trunk_register_call_ids;
std::map<str, lync_registration, str_less_fn> lync_users;
str (*sip_setting_reader)(int index) = nullptr;
digest_client_state* (*call_port_client_state)(int index) = nullptr;
str (*media_bind_address)(bool ipv6) = nullptr;
str (*user_agent_text)() = nullptr;

void (*packet_sender)(sip_message& m) = nullptr;

srvtrunk* find_from_index(trunk_index& index, const str& key) {
    auto it = index.entries.find(key);
    return it == index.entries.end() ? nullptr : it->second;
}

str sip_read_setting(int index) {
    return sip_setting_reader ? sip_setting_reader(index) : str();
}

str get_user_agent() {
    return user_agent_text ? user_agent_text() : str("Ralun-PBX/5.3.2a");
}

void send_packet(sip_message& m) {
    if (packet_sender) packet_sender(m);
}

// The local address the routing table picks towards the destination: a
// connected UDP socket sends nothing and tells its source address.
adr_port sip_identity(const str&, transport_code, const str& destination) {
    mutex_must_own(srv_run_mutex, "sip_identity", 1);
    adr_port out;
    bool v6 = str_length(destination) == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return out;
    sockaddr_storage peer{};
    socklen_t len;
    if (v6) {
        sockaddr_in6* a = (sockaddr_in6*)&peer;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(5060);
        memcpy(&a->sin6_addr, str_data(destination), 16);
        len = sizeof(sockaddr_in6);
    } else {
        sockaddr_in* a = (sockaddr_in*)&peer;
        a->sin_family = AF_INET;
        a->sin_port = htons(5060);
        if (str_length(destination) == 4)
            memcpy(&a->sin_addr, str_data(destination), 4);
        else
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    sockaddr_storage local{};
    socklen_t local_len = sizeof(local);
    if (connect(fd, (sockaddr*)&peer, len) == 0 &&
        getsockname(fd, (sockaddr*)&local, &local_len) == 0) {
        if (v6)
            out.ip = str((const char*)&((sockaddr_in6*)&local)->sin6_addr, 16);
        else
            out.ip = str((const char*)&((sockaddr_in*)&local)->sin_addr, 4);
    }
    close(fd);
    out.port = 5060;
    return out;
}
