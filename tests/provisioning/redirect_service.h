// The stand-in redirection service of the tests (redirect_service.py): a
// test authority and the service's certificate made by openssl, and the
// service started on a loopback port.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/paths.h"
#include "support/shell.h"

// In folder: ca.pem (the authority, named ca_name: the certificate store
// keeps the first certificate of a name), and cert.pem and key.pem for
// 127.0.0.1. True when openssl made them.
inline bool make_redirect_certificates(const std::string& folder, const std::string& ca_name) {
    return run_command(
               "cd '" + folder +
               "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + ca_name +
               "' -addext basicConstraints=critical,CA:TRUE -keyout ca.key -out ca.pem "
               ">/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj "
               "'/CN=127.0.0.1' -keyout key.pem -out req.pem >/dev/null 2>&1 && printf "
               "'subjectAltName=IP:127.0.0.1\\n' > ext.txt && openssl x509 -req -in "
               "req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.txt "
               "-out cert.pem >/dev/null 2>&1 && echo ok") == "ok";
}

// The service on a loopback port the system chooses (set in port once it
// listens), with the certificate of folder, recording its calls to calls;
// credentials "user:password"; faults: addServer calls answered with a fault
// first. The process id once it accepts connections, else 0 (and nothing
// left running).
inline pid_t start_redirect_service(int& port, const std::string& folder, const std::string& calls,
                                    const std::string& credentials, int faults) {
    std::string script = std::string(source_dir()) + "/tests/provisioning/redirect_service.py";
    std::string port_file = calls + ".port";
    unlink(port_file.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
        std::string fault_count = std::to_string(faults);
        execlp("python3", "python3", script.c_str(), "0", calls.c_str(), cert.c_str(), key.c_str(),
               credentials.c_str(), fault_count.c_str(), (char*)nullptr);
        _exit(127);
    }
    port = 0;
    for (int i = 0; pid > 0 && i < 1000; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return 0;  // it could not start
        if (port == 0) port = atoi(run_command("cat '" + port_file + "' 2>/dev/null").c_str());
        if (port > 0 &&
            run_command("python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                        std::to_string(port) + "), 1)' 2>/dev/null && echo up") == "up")
            return pid;
        usleep(20000);
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
