#!/usr/bin/python3
"""LDAP directory load: python3-ldap3 clients on kept bound connections run a
substring search (sn=smi*) over a shared address book of 10,000 entries (100
of them match), against the daemon and against slapd (back-mdb, the same
entries as inetOrgPerson loaded with ldapadd, sn indexed for substrings),
the same clients in the same run. Prints searches per second of each, three
rounds with min and median, the server's CPU time per search (all its
threads), and the daemon's control-loop latency during its load (curl of
robots.txt).

usage: bench/ldap_load.py BUILD_DIR [CLIENTS] [SECONDS]
"""
import multiprocessing
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import ldap3

build = sys.argv[1] if len(sys.argv) > 1 else "build"
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 8
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
rounds = 3
ENTRIES = 10000
FILTER = "(sn=smi*)"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def entry(i):
    # Every hundredth entry is a Smith; the others have family names that
    # do not start with "smi".
    family = "Smith%03d" % (i // 100) if i % 100 == 0 else "Name%05d" % i
    return "First%d" % (i % 97), family, "+4930%07d" % i


def start_daemon(workdir):
    http, ldap = free_port(), free_port()
    write(workdir + "/pbx.xml",
          "<?xml version=\"1.0\"?><pbx-config><ip_http_port>127.0.0.1:%d</ip_http_port>"
          "<ip_https_port/><ip_ldap_port>127.0.0.1:%d</ip_ldap_port><ip_ldaps_port/><ip_snmp_port/>"
          "<ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port/>"
          "<ip_sip_tcp_port/><ip_sip_tls_port/><http_threads>8000</http_threads>"
          "<blacklist_attempts>100000</blacklist_attempts></pbx-config>" % (http, ldap))
    write(workdir + "/domains/1.xml", "<row><name>load.test</name></row>")
    write(workdir + "/domain_alias/1.xml", "<row><domain>1</domain><name>load.test</name></row>")
    write(workdir + "/users/1.xml", "<row><alias>1</alias><domain>1</domain><type>extensions</type>"
          "<id>1</id></row>")
    write(workdir + "/user_alias/1.xml", "<row><user>1</user><domain>1</domain><name>1001</name></row>")
    write(workdir + "/extensions/1.xml", "<row><web_pass>Load-pass-1</web_pass>"
          "<include_local>false</include_local></row>")
    for i in range(ENTRIES):
        first, family, number = entry(i)
        write(workdir + "/adrbook/%d.xml" % (i + 1),
              "<row><domain>1</domain><user></user><first>%s</first><name>%s</name>"
              "<number>%s</number></row>" % (first, family, number))
    child = subprocess.Popen([os.path.join(build, "korvane"), "--no-daemon", "--dir", workdir],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(3000):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/robots.txt" % http, timeout=1)
            c = ldap3.Connection(ldap3.Server("127.0.0.1", port=ldap, get_info=ldap3.NONE),
                                 user="cn=1001,dc=load.test", password="Load-pass-1", auto_bind=True)
            c.search("", FILTER, attributes=["cn"])
            if len(c.entries) == ENTRIES // 100:
                break
        except Exception:
            pass
        time.sleep(0.05)
    return child, http, ldap, ("cn=1001,dc=load.test", "Load-pass-1")


SLAPD_CONF = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile %(dir)s/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
sizelimit 1000
database mdb
maxsize 1073741824
suffix "dc=load,dc=test"
rootdn "cn=admin,dc=load,dc=test"
rootpw Load-pass-1
directory %(dir)s/db
index objectClass eq
index sn eq,sub
index cn eq,sub
"""


def start_slapd(workdir):
    port = free_port()
    os.makedirs(workdir + "/db")
    write(workdir + "/slapd.conf", SLAPD_CONF % {"dir": workdir})
    child = subprocess.Popen(["/usr/sbin/slapd", "-d", "0", "-f", workdir + "/slapd.conf",
                              "-h", "ldap://127.0.0.1:%d/" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = ["dn: dc=load,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: load\ndc: load\n"]
    for i in range(ENTRIES):
        first, family, number = entry(i)
        lines.append("dn: uid=%d,dc=load,dc=test\nobjectClass: inetOrgPerson\nuid: %d\ncn: %s %s\n"
                     "givenName: %s\nsn: %s\ntelephoneNumber: %s\n" % (i, i, first, family, first, family,
                                                                     number))
    write(workdir + "/entries.ldif", "\n".join(lines))
    for _ in range(500):
        if subprocess.run(["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % port, "-b", "", "-s", "base"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.02)
    subprocess.run(["ldapadd", "-x", "-c", "-H", "ldap://127.0.0.1:%d" % port, "-D",
                    "cn=admin,dc=load,dc=test", "-w", "Load-pass-1", "-f", workdir + "/entries.ldif"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return child, port, ("cn=admin,dc=load,dc=test", "Load-pass-1"), "dc=load,dc=test"


def client(port, credentials, base, until, results):
    c = ldap3.Connection(ldap3.Server("127.0.0.1", port=port, get_info=ldap3.NONE),
                         user=credentials[0], password=credentials[1], auto_bind=True)
    done = 0
    while time.time() < until:
        c.search(base, FILTER, attributes=["cn", "telephoneNumber"])
        if len(c.entries) != ENTRIES // 100:
            results.put(-1)
            return
        done += 1
    results.put(done)
    c.unbind()


def cpu_seconds(pid):
    # utime and stime of the whole process, in clock ticks.
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load(server, port, credentials, base, http=None):
    results = multiprocessing.Queue()
    start = time.time() + 1
    until = start + seconds
    workers = [multiprocessing.Process(target=client, args=(port, credentials, base, until, results))
               for _ in range(clients)]
    for w in workers:
        w.start()
    latencies = []
    while time.time() < start:
        time.sleep(0.01)
    cpu = cpu_seconds(server.pid)
    while http and time.time() < until:
        if time.time() > start:
            t = time.perf_counter()
            urllib.request.urlopen("http://127.0.0.1:%d/robots.txt" % http, timeout=10).read()
            latencies.append((time.perf_counter() - t) * 1000)
        time.sleep(0.1)
    counts = [results.get() for _ in workers]
    cpu = cpu_seconds(server.pid) - cpu
    for w in workers:
        w.join()
    if min(counts) < 0:
        return None, None, latencies
    return sum(counts) / seconds, cpu * 1000 / max(1, sum(counts)), latencies


def main():
    scratch = tempfile.mkdtemp(prefix="korvane-ldapload-")
    daemon, http, ldap, daemon_credentials = start_daemon(scratch + "/daemon")
    slapd, slapd_port, slapd_credentials, slapd_base = start_slapd(scratch + "/slapd")
    ours, theirs, latencies, our_cpu, their_cpu = [], [], [], [], []
    try:
        for r in range(rounds):
            rate, cpu, lat = load(daemon, ldap, daemon_credentials, "", http)
            ours.append(rate)
            our_cpu.append(cpu)
            latencies += lat
            rate, cpu, _ = load(slapd, slapd_port, slapd_credentials, slapd_base)
            theirs.append(rate)
            their_cpu.append(cpu)
            print("round %d: korvane %s/s, slapd %s/s" % (r + 1, ours[-1], theirs[-1]), flush=True)
    finally:
        daemon.terminate()
        slapd.terminate()
        daemon.wait()
        slapd.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    good = [x for x in ours if x]
    ref = [x for x in theirs if x]
    print("clients %d, %d entries, %s, %g s a round" % (clients, ENTRIES, FILTER, seconds))
    if good:
        print("korvane searches/s: min %.0f median %.0f" % (min(good), statistics.median(good)))
    if ref:
        print("slapd   searches/s: min %.0f median %.0f" % (min(ref), statistics.median(ref)))
    cpu = [x for x in our_cpu if x is not None]
    ref_cpu = [x for x in their_cpu if x is not None]
    if cpu and ref_cpu:
        print("CPU time per search (median): korvane %.2f ms, slapd %.2f ms"
              % (statistics.median(cpu), statistics.median(ref_cpu)))
    if good and ref:
        print("ratio (median): %.2f (goal: at least 0.5)" % (statistics.median(good) / statistics.median(ref)))
    if latencies:
        latencies.sort()
        print("control loop (curl robots.txt) during the daemon's load: median %.1f ms, max %.1f ms, %d samples"
              % (statistics.median(latencies), latencies[-1], len(latencies)))


if __name__ == "__main__":
    main()
