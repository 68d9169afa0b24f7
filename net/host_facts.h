// Facts of the host read from files: interface list, routes, name servers,
// host table, neighbour table. Tests point the paths at fixtures.
#pragma once

#include "base/str.h"

enum host_fact_file {
    HOST_NET_DEV,      // /proc/net/dev
    HOST_RESOLV_CONF,  // /etc/resolv.conf
    HOST_HOSTS,        // /etc/hosts
    HOST_ARP,          // /proc/net/arp
    HOST_FACT_FILES
};

void set_host_fact_path(host_fact_file which, const char* path);
const char* host_fact_path(host_fact_file which);
str read_host_fact(host_fact_file which);  // whole content; empty when missing
