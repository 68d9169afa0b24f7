// The server half's trunk table and its two indexes.
#include "sip/trunk/srvtrunk.h"

#include "base/mutex.h"
#include "crypto/md5.h"
#include "net/run_locks.h"

trunk_index trunk_line_ids;
trunk_index trunk_register_call_ids;
srvtrunk_table srvtrunks;

srvtrunk::srvtrunk()
    : expires("3600"),
      fraction(128),
      minimum(10),
      keepalive(0),
      keepalive_kind(0),
      request_timeout(92),
      rfc_rtp(false),
      analog_trunk(false),
      dtmf(false),
      rtcp_xr(false),
      behind_nat(false),
      prack(true),
      use_instance(true),
      sip_port(0),
      disabled(false),
      rtp_begin(0),
      rtp_end(0),
      domain(0),
      state(trunk_unregistered),
      registered_once(false),
      cseq(0),
      register_expires(3600),
      expiry(0),
      discoveries_pending(0),
      discovery_round(0),
      registrar_address(),
      mapped_address(),
      registered_transport(),
      registered_from(),
      service_access_fail_count(0) {}

srvtrunk* find_srvtrunk(const str& name) {
    mutex_must_own(srv_run_mutex, "find_srvtrunk", 1);
    auto it = srvtrunks.find(name);
    return it == srvtrunks.end() ? nullptr : &it->second;
}

srvtrunk& take_srvtrunk(const str& name) {
    mutex_must_own(srv_run_mutex, "take_srvtrunk", 1);
    auto it = srvtrunks.find(name);
    if (it == srvtrunks.end()) {
        it = srvtrunks
                 .emplace(std::piecewise_construct, std::forward_as_tuple(name),
                          std::forward_as_tuple())
                 .first;
        it->second.name = name;
    }
    return it->second;
}

srvtrunk* find_from_index(trunk_index& index, const str& key) {
    auto it = index.entries.find(key);
    if (it == index.entries.end()) return nullptr;
    auto trunk = srvtrunks.find(it->second);
    return trunk == srvtrunks.end() ? nullptr : &trunk->second;
}

void index_set(trunk_index& index, const str& key, const str& name) {
    if (str_is_empty(key)) return;
    index.entries[key] = name;
}

void index_remove(trunk_index& index, const str& key) {
    index.entries.erase(key);
}

void erase_srvtrunk(const str& name) {
    mutex_must_own(srv_run_mutex, "erase_srvtrunk", 1);
    auto it = srvtrunks.find(name);
    if (it == srvtrunks.end()) return;
    srvtrunk& t = it->second;
    // An index entry names the trunk only while it still points here: a
    // line ID another trunk took over stays with that trunk.
    auto line = trunk_line_ids.entries.find(t.line_id);
    if (line != trunk_line_ids.entries.end() && str_equals(line->second, name))
        trunk_line_ids.entries.erase(line);
    auto call = trunk_register_call_ids.entries.find(t.call_id);
    if (call != trunk_register_call_ids.entries.end() && str_equals(call->second, name))
        trunk_register_call_ids.entries.erase(call);
    clear(t.timer);
    clear(t.keepalive_timer);
    srvtrunks.erase(it);
}

void clear_srvtrunks() {
    mutex_must_own(srv_run_mutex, "clear_srvtrunks", 1);
    for (auto& [name, t] : srvtrunks) {
        clear(t.timer);
        clear(t.keepalive_timer);
    }
    srvtrunks.clear();
    trunk_line_ids.entries.clear();
    trunk_register_call_ids.entries.clear();
}

void add_trunk_trusted_address(const str& name, const adr_port& address) {
    if (str_is_empty(address.ip)) return;
    if (srvtrunk* t = find_srvtrunk(name)) t->trusted_addresses.insert(address.ip);
}

str trunk_line_id(const str& text) {
    return str_left(md5_hex(text), 8);
}

int get_service_access_fail_count(const str& name) {
    srvtrunk* t = find_srvtrunk(name);
    return t ? t->service_access_fail_count : 0;
}

void reset_service_access_fail_count(const str& name) {
    if (srvtrunk* t = find_srvtrunk(name)) t->service_access_fail_count = 0;
}

void increase_service_access_fail_count(const str& name) {
    if (srvtrunk* t = find_srvtrunk(name)) t->service_access_fail_count++;
}
