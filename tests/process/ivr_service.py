#!/usr/bin/env python3
"""A stand-in for the web service an IVR node asks (and for a text-message
gateway, in mode "text"): it answers every
request as the mode says and writes each request it received to the log
folder as N.head (request line and header lines) and N.body.

    ivr_service.py PORT FOLDER MODE [VALUE]

MODE "destination": a SOAP IVROutput answer whose Destination is VALUE;
"wav": one whose WavFile is VALUE; "status": an empty answer with the
status VALUE; "text": a plain-text answer VALUE (for the "url" action).
"""
import http.server
import itertools
import os
import sys

PORT, FOLDER, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
VALUE = sys.argv[4] if len(sys.argv) > 4 else ""
COUNTER = itertools.count(1)


def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap:Body><IVROutput xmlns="urn:example:ivr">' + inner +
            '</IVROutput></soap:Body></soap:Envelope>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        n = next(COUNTER)
        with open(os.path.join(FOLDER, "%d.body" % n), "wb") as f:
            f.write(body)
        with open(os.path.join(FOLDER, "%d.head" % n), "w") as f:
            f.write(self.requestline + "\n" + str(self.headers))
        status, kind, text = 200, "text/xml", ""
        if MODE == "destination":
            text = envelope("<CallID>x</CallID><Destination>%s</Destination>" % VALUE)
        elif MODE == "wav":
            text = envelope("<WavFile>%s</WavFile>" % VALUE)
        elif MODE == "status":
            status = int(VALUE)
        else:
            kind, text = "text/plain", VALUE
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
