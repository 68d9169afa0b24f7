// The browser phone: registers over the page's websocket, places and takes
// calls whose media the browser carries itself (ICE, DTLS-SRTP), and shows
// the call state and the media figures of getStats().
(function () {
    "use strict";

    var socket = null;
    var pc = null;
    var media = null;
    // "idle", "calling", "ringing" (offered to us), "connected"
    var state = "idle";
    var outgoing = false;
    var offer = null;
    var pendingCandidates = [];
    var calls = [];
    var statsTimer = null;
    var mid = "0";
    var offeredCalls = 0;

    function element(id) {
        return document.getElementById(id);
    }
    function show(id, text) {
        element(id).textContent = String(text);
    }
    function log(text) {
        var p = document.createElement("p");
        p.textContent = new Date().toISOString().substring(11, 19) + " " + text;
        var box = element("phone_log");
        box.insertBefore(p, box.firstChild);
        while (box.childNodes.length > 50) box.removeChild(box.lastChild);
    }
    function send(command) {
        if (!socket || socket.readyState !== WebSocket.OPEN) return;
        socket.send(JSON.stringify(command));
    }

    function setState(next) {
        state = next;
        show("call_state", next);
        element("phone_call").disabled = next !== "idle";
        element("phone_answer").disabled = next !== "ringing";
        element("phone_busy").disabled = next !== "ringing";
        element("phone_hangup").disabled = next === "idle";
        element("keypad").disabled = next !== "connected";
    }

    function endMedia() {
        if (statsTimer) {
            clearInterval(statsTimer);
            statsTimer = null;
        }
        if (pc) {
            readStats();
            pc.close();
            pc = null;
        }
        if (media) {
            media.getTracks().forEach(function (t) {
                t.stop();
            });
            media = null;
        }
        offer = null;
        pendingCandidates = [];
    }
    // why: the log text; reason: the word shown in call_end.
    function endCall(why, reason) {
        log(why);
        show("call_end", reason);
        endMedia();
        outgoing = false;
        show("call_peer", "");
        setState("idle");
    }

    function readStats() {
        if (!pc) return;
        pc.getStats().then(function (report) {
            var sent = 0, received = 0, dtls = null;
            report.forEach(function (s) {
                if (s.type === "outbound-rtp" && s.kind === "audio") sent += s.packetsSent || 0;
                if (s.type === "inbound-rtp" && s.kind === "audio")
                    received += s.packetsReceived || 0;
                if (s.type === "transport" && s.dtlsState) dtls = s.dtlsState;
            });
            show("packets_sent", sent);
            show("packets_received", received);
            if (dtls) show("dtls_state", dtls);
        });
    }

    // The exchange takes no trickled candidates: the description goes out
    // once gathering is complete (or after two seconds with what there is).
    function gathered(connection) {
        return new Promise(function (resolve) {
            if (connection.iceGatheringState === "complete") return resolve();
            var timer = setTimeout(resolve, 2000);
            connection.addEventListener("icegatheringstatechange", function () {
                if (connection.iceGatheringState === "complete") {
                    clearTimeout(timer);
                    resolve();
                }
            });
        });
    }

    function newConnection() {
        return navigator.mediaDevices.getUserMedia({audio: true, video: false}).then(function (m) {
            media = m;
            pc = new RTCPeerConnection({iceServers: [], bundlePolicy: "max-bundle",
                                        rtcpMuxPolicy: "require"});
            m.getTracks().forEach(function (t) {
                pc.addTrack(t, m);
            });
            pc.ontrack = function (e) {
                element("phone_audio").srcObject = e.streams[0] || new MediaStream([e.track]);
            };
            pc.onconnectionstatechange = function () {
                log("Media " + pc.connectionState);
            };
            show("dtls_state", "new");
            show("packets_sent", 0);
            show("packets_received", 0);
            statsTimer = setInterval(readStats, 500);
            return pc;
        });
    }

    function addCandidate(text) {
        var line = String(text).trim();
        if (line.indexOf("a=") === 0) line = line.substring(2);
        if (!line) return;
        if (!pc || !pc.remoteDescription) {
            pendingCandidates.push(line);
            return;
        }
        pc.addIceCandidate({candidate: line, sdpMid: mid, sdpMLineIndex: 0}).catch(function (e) {
            log("Candidate refused: " + e);
        });
    }
    function addPendingCandidates() {
        var waiting = pendingCandidates;
        pendingCandidates = [];
        waiting.forEach(addCandidate);
    }
    function midOf(sdp) {
        var m = /^a=mid:(\S+)/m.exec(sdp);
        return m ? m[1] : "0";
    }

    function call(event) {
        if (event) event.preventDefault();
        var to = element("phone_to").value.trim();
        if (state !== "idle" || !/^[A-Za-z0-9+*#._-]+$/.test(to)) {
            log("Enter a number to call");
            return;
        }
        outgoing = true;
        setState("calling");
        show("call_peer", to);
        newConnection().then(function (connection) {
            return connection.createOffer().then(function (o) {
                return connection.setLocalDescription(o);
            }).then(function () {
                return gathered(connection);
            }).then(function () {
                if (pc !== connection) return;
                mid = midOf(connection.localDescription.sdp);
                send({action: "sdp-packet", to: to,
                      sdp: {type: "offer", sdp: connection.localDescription.sdp}});
                log("Calling " + to);
            });
        }).catch(function (e) {
            endCall("Cannot call: " + e, "failed");
        });
    }

    function answerSdp(sdp) {
        if (!pc || !outgoing || pc.signalingState !== "have-local-offer") return;
        pc.setRemoteDescription({type: "answer", sdp: sdp}).then(function () {
            addPendingCandidates();
            setState("connected");
            log("Answered");
        }).catch(function (e) {
            log("Answer refused: " + e);
        });
    }

    function offered(message) {
        if (state !== "idle") {
            send({action: "sip-busy"});
            return;
        }
        offer = message.invitesdp;
        offeredCalls++;
        show("calls_offered", offeredCalls);
        mid = midOf(offer);
        outgoing = false;
        pendingCandidates = [];
        show("call_peer", message.from || "");
        setState("ringing");
        send({action: "sip-ringing"});
        log("Call from " + (message.from || ""));
    }

    function answer() {
        if (state !== "ringing" || !offer) return;
        var description = offer;
        element("phone_answer").disabled = true;
        newConnection().then(function (connection) {
            return connection.setRemoteDescription({type: "offer", sdp: description})
                .then(function () {
                    addPendingCandidates();
                    return connection.createAnswer();
                }).then(function (a) {
                    return connection.setLocalDescription(a);
                }).then(function () {
                    return gathered(connection);
                }).then(function () {
                    if (pc !== connection) return;
                    send({action: "sdp-200ok",
                          sdp: {type: "answer", sdp: connection.localDescription.sdp}});
                    setState("connected");
                    log("Connected");
                });
        }).catch(function (e) {
            send({action: "sip-busy"});
            endCall("Cannot answer: " + e, "failed");
        });
    }

    function busy() {
        if (state !== "ringing") return;
        send({action: "sip-busy"});
        endCall("Rejected as busy", "busy");
    }

    function hangup() {
        if (state === "ringing") return busy();
        if (state === "connected") {
            send({action: "sip-bye", caller: outgoing ? "true" : "false"});
        } else if (state === "calling") {
            // Not answered yet: the call is cleared by its id in the call list.
            var id = calls.length ? String(calls[calls.length - 1].id) : "";
            send({action: "clear-call", id: id, connected: "false"});
        }
        endCall("Hung up", "hung-up");
    }

    function key(event) {
        var k = event.target.getAttribute("data-key");
        if (state === "connected" && /^[0-9*#A-D]$/.test(k || "")) {
            send({action: "sip-info", dtmf: k});
            log("Key " + k);
        }
    }

    function received(text) {
        var message;
        try {
            message = JSON.parse(text);
        } catch (e) {
            return;
        }
        if (!message || typeof message !== "object") return;
        if (message.action === "call-state") {
            calls = Array.isArray(message.calls) ? message.calls : [];
        } else if (typeof message.invitesdp === "string") {
            offered(message);
        } else if (typeof message.sdp === "string") {
            answerSdp(message.sdp);
        } else if (typeof message.candidate === "string") {
            addCandidate(message.candidate);
        } else if (message.bye === "true") {
            send({action: "bye-response"});
            endCall("The other party hung up", "far-end");
        } else if (message.cancel === "true") {
            send({action: "cancel-response"});
            endCall("Call cancelled", "cancelled");
        } else if (message.cancelresponse === "true") {
            endCall("Call cancelled", "cancelled");
        }
    }

    function connect() {
        var scheme = location.protocol === "https:" ? "wss://" : "ws://";
        show("ws_state", "connecting");
        socket = new WebSocket(scheme + location.host + "/websocket");
        socket.onopen = function () {
            show("ws_state", "open");
            send({action: "avoid-disconnect"});
            send({action: "sip-register"});
            send({action: "get-calls"});
            show("reg_state", "registered");
            log("Registered");
        };
        socket.onmessage = function (e) {
            received(e.data);
        };
        socket.onclose = function () {
            show("ws_state", "closed");
            show("reg_state", "none");
            if (state !== "idle") endCall("Connection lost", "lost");
            socket = null;
            setTimeout(connect, 5000);
        };
    }

    element("dial_form").addEventListener("submit", call);
    element("phone_answer").addEventListener("click", answer);
    element("phone_busy").addEventListener("click", busy);
    element("phone_hangup").addEventListener("click", hangup);
    element("keypad").addEventListener("click", key);
    setState("idle");
    connect();
})();
