# An IMAP server over TLS on 127.0.0.1:PORT for the IMAP client's peer test:
# greets, answers LOGIN (user "user", password "p\"w") and SELECT, and writes
# each command line to OUT. Mode "literal" answers LOGIN with a literal larger
# than the client takes.   usage: imap_fixture.py MODE PORT OUT CERT KEY
import socket, ssl, sys

mode, port, out, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(4)
while True:
    raw, _ = s.accept()
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
        f = conn.makefile("rb")
        conn.sendall(b"* OK IMAP4rev1 ready\r\n")
        while True:
            line = f.readline()
            if not line:
                break
            with open(out, "ab") as log:
                log.write(line)
            tag, command = line.split(b" ")[0], line.split(b" ")[1].lower()
            if command == b"login":
                if mode == "literal":
                    conn.sendall(b"* OK {70000}\r\n" + b"x" * 70000 + b"\r\n")
                ok = line.rstrip(b"\r\n") == tag + b' login user "p\\"w"'
                conn.sendall(tag + (b" OK LOGIN done\r\n" if ok else b" NO bad\r\n"))
            elif command == b"select":
                conn.sendall(b"* 0 EXISTS\r\n* FLAGS (\\Seen)\r\n" + tag + b" OK [READ-WRITE] SELECT done\r\n")
            else:
                conn.sendall(tag + b" BAD what\r\n")
    except (OSError, ssl.SSLError):
        pass
