#!/usr/bin/python3
"""The CTI side of the call-control tests: one CSTA client that opens a
session on the daemon's web port and runs one step against the calls the
sipp phones make. Every answer and event must pass xmllint and be in the
ECMA-323 edition 4 namespace; the outcome is printed one word per line.

  cti_calls.py PORT USER PASSWORD answer CALLID DEVICE READY
      Monitors the device and writes the file READY, waits until its phone rings (a Delivered event
      with the connection alerting), then AnswerCall for the device.
  cti_calls.py PORT USER PASSWORD hold CALLID DEVICE OTHER READY
      Monitors both devices and writes the file READY, waits until the
      device's call is established, then HoldCall and RetrieveCall on its
      connection.
  cti_calls.py PORT USER PASSWORD makecall DEVICE NUMBER AUTOORIGINATE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "interfaces", "cti"))
import csta_client  # noqa: E402


def checked(m):
    if not csta_client.xmllint_ok(m.xml) or m.namespace != csta_client.NS_ED4:
        print("bad", m.name, m.namespace, m.xml.decode(errors="replace"))
        sys.exit(1)
    return m


def outcome(m):
    checked(m)
    return m.find("operation") if m.name == "CSTAErrorCode" else m.name


def connection(element, call_id, device):
    return ("<%s><callID>%s</callID><deviceID>%s</deviceID></%s>"
            % (element, csta_client.escape(call_id), csta_client.escape(device), element))


def main(argv):
    port, user, password, command = int(argv[1]), argv[2], argv[3], argv[4]
    client = csta_client.CstaClient("127.0.0.1", port)
    started = client.start_session(user, password, "example.com")
    if started.name != "StartApplicationSessionPosResponse":
        print("no session", started.xml.decode(errors="replace"))
        return 1
    if command == "answer":
        call_id, device, ready = argv[5], argv[6], argv[7]
        # The phone can only be asked to answer once it has said that it
        # rings; before that the daemon's leg has no dialog to send in.
        client.monitor_start(device)
        with open(ready, "w") as f:
            f.write("ready\n")
        e = client.wait_event("DeliveredEvent", timeout=30,
                              where=lambda m: m.find("localConnectionInfo") == "alerting")
        if e is None:
            print("no delivered")
            return 1
        checked(e)
        print(outcome(client.csta("AnswerCall",
                                  connection("callToBeAnswered", call_id, device))))
    elif command == "hold":
        call_id, device, other, ready = argv[5], argv[6], argv[7], argv[8]
        monitors = {}
        for d in (device, other):
            m = client.monitor_start(d)
            monitors[m.find("monitorCrossRefID")] = d
        with open(ready, "w") as f:
            f.write("ready\n")
        # Each device's Established event says that the call is up.
        for ref in monitors:
            e = client.wait_event("EstablishedEvent", timeout=30,
                                  where=lambda m, r=ref: m.find("monitorCrossRefID") == r)
            print("established" if e is not None and checked(e) else "no established")
        print(outcome(client.csta("HoldCall", connection("callToBeHeld", call_id, device))))
        for ref in monitors:
            e = client.wait_event("HeldEvent",
                                  where=lambda m, r=ref: m.find("monitorCrossRefID") == r)
            print("held %s" % monitors[ref] if e is not None and checked(e) else "no held")
        print(outcome(client.csta("RetrieveCall",
                                  connection("callToBeRetrieved", call_id, device))))
        e = client.wait_event("EstablishedEvent")
        print("established again" if e is not None and checked(e) else "no established")
    elif command == "makecall":
        device, number, auto = argv[5], argv[6], argv[7]
        print(outcome(client.csta(
            "MakeCall", "<callingDevice>%s</callingDevice><calledDirectoryNumber>%s"
            "</calledDirectoryNumber><autoOriginate>%s</autoOriginate>"
            % (csta_client.escape(device), csta_client.escape(number), auto))))
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
