# Mail servers for the SMTP client's peer tests, on 127.0.0.1:PORT, saving
# each message as NNNNN.eml with NNNNN.env (sender and recipients) in OUT and
# every command received in OUT/commands.log.
#   usage: smtp_fixture.py MODE PORT OUT CERT KEY
# aiosmtpd modes: plain, starttls (required, AUTH PLAIN and LOGIN after it,
# TLS 1.2), login (as starttls with LOGIN alone), implicit (TLS from the
# start), nostarttls (AUTH offered in clear, no STARTTLS), 451, 550.
# Hand-made modes: junk220 (a line behind the 220 to STARTTLS), close (closes
# after MAIL FROM), silent (accepts and never answers), slowdata (takes the
# message data and never answers its end).
import asyncio, os, socket, ssl, sys, threading, time

mode, port, out, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
lock = threading.Lock()

def log_command(line):
    with lock, open(os.path.join(out, "commands.log"), "ab") as f:
        f.write(line.rstrip(b"\r\n") + b"\n")

def save(mail_from, rcpts, data):
    with lock:
        n = len([f for f in os.listdir(out) if f.endswith(".eml")])
        base = os.path.join(out, "%05d" % n)
        with open(base + ".env", "w") as f:
            f.write(mail_from + "\n" + "\n".join(rcpts) + "\n")
        with open(base + ".tmp", "wb") as f:
            f.write(data)
        os.rename(base + ".tmp", base + ".eml")

def tls_context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx

def run_aiosmtpd():
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if mode == "451":
                return "451 Try again later"
            if mode == "550":
                return "550 Not here"
            save(envelope.mail_from, envelope.rcpt_tos, envelope.original_content)
            return "250 OK"

    def authenticate(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == b"user" and data.password == b"p\xc3\xa4ss word"
        log_command(b"AUTH-RESULT " + mechanism.encode() + (b" ok" if ok else b" refused"))
        return AuthResult(success=ok)

    class Recording(SMTP):
        async def smtp_AUTH(self, arg):
            log_command(b"AUTH " + arg.split(" ")[0].encode())
            return await super().smtp_AUTH(arg)
        async def smtp_EHLO(self, hostname):
            log_command(b"EHLO " + hostname.encode())
            return await super().smtp_EHLO(hostname)
        async def smtp_MAIL(self, arg):
            log_command(b"MAIL")
            return await super().smtp_MAIL(arg)

    class Ctl(Controller):
        def factory(self):
            tls = mode in ("starttls", "login")
            kwargs = dict(authenticator=authenticate, hostname="mail.test")
            if tls:
                kwargs.update(tls_context=tls_context(), require_starttls=True, auth_require_tls=True)
            else:
                kwargs.update(auth_require_tls=False)
            if mode == "login":
                kwargs.update(auth_exclude_mechanism=["PLAIN"])
            if mode in ("plain", "451", "550", "implicit"):
                kwargs.pop("authenticator")
            return Recording(self.handler, **kwargs)

    ctl = Ctl(Handler(), hostname="127.0.0.1", port=port,
              ssl_context=tls_context() if mode == "implicit" else None)
    ctl.start()
    while True:
        time.sleep(3600)

def serve_raw(conn):
    f = conn.makefile("rb")
    def send(text):
        conn.sendall(text.encode())
    if mode == "silent":
        time.sleep(3600)
    send("220 mail.test ESMTP\r\n")
    sender, rcpts = "", []
    while True:
        line = f.readline()
        if not line:
            return
        log_command(line)
        word = line.split(b" ")[0].strip().upper()
        if word in (b"EHLO", b"HELO"):
            send("250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n")
        elif word == b"STARTTLS":
            send("220 Go ahead\r\n250 Injected before TLS\r\n")
            conn = tls_context().wrap_socket(conn, server_side=True)
            f = conn.makefile("rb")
        elif word == b"AUTH":
            send("235 OK\r\n")
        elif word == b"MAIL":
            if mode == "close":
                conn.close()
                return
            sender = line[10:].strip().decode()
            send("250 OK\r\n")
        elif word == b"RCPT":
            rcpts.append(line[8:].strip().decode())
            send("250 OK\r\n")
        elif word == b"DATA":
            send("354 Go on\r\n")
            data = b""
            while True:
                chunk = f.readline()
                if chunk in (b".\r\n", b""):
                    break
                data += chunk[1:] if chunk.startswith(b".") else chunk
            save(sender, rcpts, data)
            if mode == "slowdata":
                time.sleep(3600)
            send("250 OK\r\n")
        elif word == b"QUIT":
            send("221 Bye\r\n")
            conn.close()
            return
        else:
            send("500 What\r\n")

def run_raw():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve_raw, args=(conn,), daemon=True).start()

if mode in ("junk220", "close", "silent", "slowdata"):
    run_raw()
else:
    run_aiosmtpd()
