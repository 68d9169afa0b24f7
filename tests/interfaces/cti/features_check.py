#!/usr/bin/env python3
"""The CSTA feature requests and queries against a running daemon, as a CTI
client sees them: forwarding with its ring count and events, do-not-disturb,
message waiting, presence and agent state, the device list, and the refusal
of every device of another domain. Every answer and event must pass
xmllint and carry the expected root and namespace.

    features_check.py HOST PORT
with 201@example.com and 202@example.com (web password "secret") and
301@other.example. Prints one line per failure, then "ok" or "failed".
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import csta_client as cc  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def well_formed(m, name, namespace):
    """Checks a message's XML, root name and namespace."""
    if not check(m is not None, "no %s" % name):
        return False
    check(cc.xmllint_ok(m.xml), "xmllint refuses %r" % m)
    check(m.name == name, "root %s, not %s: %r" % (m.name, name, m))
    check(m.namespace == namespace, "%s in %s, not %s" % (m.name, m.namespace, namespace))
    check(m.length == len(m.raw), "%s length field %d for %d bytes" % (m.name, m.length,
                                                                        len(m.raw)))
    return m.name == name


def device(text):
    return "<device>%s</device>" % cc.escape(text)


def forwarding(kind, on, destination, rings=None):
    inner = device("201@example.com") + (
        "<forwardingType>%s</forwardingType><activateForward>%s</activateForward>"
        "<forwardDN>%s</forwardDN>" % (kind, on, cc.escape(destination)))
    if rings is not None:
        inner += "<ringCount>%s</ringCount>" % rings
    return inner


def main(host, port):
    a = cc.CstaClient(host, port)
    well_formed(a.start_session("201", "secret", "example.com"),
                "StartApplicationSessionPosResponse", cc.NS_354)
    m = a.monitor_start("201@example.com")
    well_formed(m, "MonitorStartResponse", cc.NS_354)

    # Forwarding on no answer after 3 rings: two events, the count read back.
    m = a.csta("SetForwarding", forwarding("forwardNoAns", "true", "202", 3))
    well_formed(m, "SetForwardingResponse", cc.NS_ED4)
    events = []
    for _ in range(2):
        e = a.wait_event("ForwardingEvent")
        if well_formed(e, "ForwardingEvent", cc.NS_ED4):
            events.append(e)
            check(e.invoke == cc.EVENT_INVOKE, "event invoke id %s" % e.invoke)
            check(e.find("forwardTo") == "202", "forwardTo %r" % e.find("forwardTo"))
    check(len(events) == 2 and events[1].find("ringCount") == "3",
          "ring counts of the events: %r" % [e.find("ringCount") for e in events])
    m = a.csta("GetForwarding", device("201@example.com"))
    if well_formed(m, "GetForwardingResponse", cc.NS_ED3):
        check(m.find("forwardingList", "forwardListItem", "ringCount") == "3",
              "GetForwarding ring count: %r" % m)
        check(m.find("forwardingList", "forwardListItem", "forwardingType") == "forwardNoAns",
              "GetForwarding type: %r" % m)

    # A destination with markup comes back as the same text, escaped.
    m = a.csta("SetForwarding", forwarding("forwardBusy", "true", "a<b&'c\""))
    well_formed(m, "SetForwardingResponse", cc.NS_ED4)
    e = a.wait_event("ForwardingEvent")
    if well_formed(e, "ForwardingEvent", cc.NS_ED4):
        check(e.find("forwardTo") == "a<b&'c\"", "escaped forwardTo %r" % e.find("forwardTo"))
    m = a.csta("SetForwarding", forwarding("forwardbusy", "true", "203"))
    if well_formed(m, "CSTAErrorCode", cc.NS_ED4):
        check(m.find("operation") == "invalidForwardingType", "forwarding type: %r" % m)

    # Do-not-disturb with its event.
    m = a.csta("SetDoNotDisturb", device("201@example.com") + "<doNotDisturbOn>true"
               "</doNotDisturbOn>")
    well_formed(m, "SetDoNotDisturbResponse", cc.NS_ED4)
    e = a.wait_event("DoNotDisturbEvent")
    if well_formed(e, "DoNotDisturbEvent", cc.NS_ED4):
        check(e.find("doNotDisturbOn") == "true", "DoNotDisturbEvent %r" % e)
        check(e.find("device") == "201@example.com", "DoNotDisturbEvent device %r" % e)
    m = a.csta("GetDoNotDisturb", device("201@example.com"))
    if well_formed(m, "GetDoNotDisturbResponse", cc.NS_ED3):
        check(m.find("doNotDisturbOn") == "true", "GetDoNotDisturb %r" % m)

    # Message waiting.
    m = a.csta("SetMessageWaitingIndicator", device("201@example.com") +
               "<messageWaitingOn>false</messageWaitingOn>")
    well_formed(m, "SetMessageWaitingIndicatorResponse", cc.NS_ED4)
    m = a.csta("GetMessageWaitingIndicator", device("201@example.com"))
    if well_formed(m, "GetMessageWaitingIndicatorResponse", cc.NS_ED3):
        check(m.find("messageWaitingOn") == "false", "GetMessageWaitingIndicator %r" % m)

    # Presence and agent state.
    m = a.csta("GetPresenceState", device("201@example.com"))
    if well_formed(m, "GetPresenceStateResponse", cc.NS_ED6):
        flags = [m.find("presenceState", n) for n in ("available", "busy", "dnd", "offline")]
        check(flags == ["false", "false", "true", "true"], "presence flags %r" % flags)
    m = a.csta("GetAgentState", device("202@example.com"))
    if well_formed(m, "GetAgentStateResponse", cc.NS_ED5):
        check(m.find("agentStateList", "agentStateEntry", "agentID") == "202@example.com",
              "agent id %r" % m)

    # The device list: the answer, then the list of the session's domain.
    m = a.csta("GetSwitchingFunctionDevices")
    if well_formed(m, "GetSwitchingFunctionDevicesResponse", cc.NS_ED4):
        cross_ref = m.find("serviceCrossRefID")
        e = a.wait_event("SwitchingFunctionDevices")
        if well_formed(e, "SwitchingFunctionDevices", cc.NS_ED4):
            check(e.find("serviceCrossRefID") == cross_ref, "cross reference %r" % e)
            check(e.find("lastSegment") == "true", "lastSegment %r" % e)
            listed = [d.text for d in e.root.iter("{%s}deviceID" % cc.NS_ED4)]
            check(listed == ["201@example.com", "202@example.com"], "device list %r" % listed)

    # Every device request on a device of another domain is refused, and
    # changes nothing there.
    refused = [("MonitorStart", "<monitorObject><deviceObject>301@other.example</deviceObject>"
                                "</monitorObject>")]
    for name, extra in [("GetMessageWaitingIndicator", ""),
                        ("SetMessageWaitingIndicator", "<messageWaitingOn>false"
                                                       "</messageWaitingOn>"),
                        ("GetDoNotDisturb", ""),
                        ("SetDoNotDisturb", "<doNotDisturbOn>true</doNotDisturbOn>"),
                        ("GetForwarding", ""),
                        ("SetForwarding", "<forwardingType>forwardImmediate</forwardingType>"
                                          "<activateForward>true</activateForward>"
                                          "<forwardDN>999</forwardDN>"),
                        ("GetAgentState", ""),
                        ("GetPresenceState", "")]:
        refused.append((name, device("301@other.example") + extra))
    for name, inner in refused:
        m = a.csta(name, inner)
        if well_formed(m, "CSTAErrorCode", cc.NS_ED4):
            check(m.find("operation") == "privilegeViolation", "%s: %r" % (name, m))
    a.close()

    b = cc.CstaClient(host, port)
    well_formed(b.start_session("301", "secret", "other.example"),
                "StartApplicationSessionPosResponse", cc.NS_354)
    m = b.csta("GetDoNotDisturb", device("301@other.example"))
    if well_formed(m, "GetDoNotDisturbResponse", cc.NS_ED3):
        check(m.find("doNotDisturbOn") == "false", "other domain's dnd changed: %r" % m)
    m = b.csta("GetForwarding", device("301@other.example"))
    if well_formed(m, "GetForwardingResponse", cc.NS_ED3):
        check(m.find("forwardingList", "forwardListItem", "forwardStatus") == "false",
              "other domain's forwarding changed: %r" % m)
    m = b.csta("GetSwitchingFunctionDevices")
    well_formed(m, "GetSwitchingFunctionDevicesResponse", cc.NS_ED4)
    e = b.wait_event("SwitchingFunctionDevices")
    if well_formed(e, "SwitchingFunctionDevices", cc.NS_ED4):
        listed = [d.text for d in e.root.iter("{%s}deviceID" % cc.NS_ED4)]
        check(listed == ["301@other.example"], "other domain's device list %r" % listed)
    b.close()


if __name__ == "__main__":
    try:
        main(sys.argv[1], int(sys.argv[2]))
    except Exception as error:  # a lost connection or a missing answer
        failures.append("%s: %s" % (type(error).__name__, error))
    for f in failures:
        print(f)
    print("failed" if failures else "ok")
