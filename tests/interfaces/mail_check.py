# Reads the messages a fixture saved (OUT/NNNNN.eml) with Python's e-mail
# parser and prints one line per message: the fields the tests compare,
# separated by " | ". Defects found by the parser are printed as well.
import email, email.header, email.policy, os, sys

out = sys.argv[1]
for name in sorted(f for f in os.listdir(out) if f.endswith(".eml")):
    with open(os.path.join(out, name), "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    with open(os.path.join(out, name[:-4] + ".env")) as f:
        env = [l for l in f.read().split("\n") if l]
    fields = []
    fields.append("subject=" + str(msg["Subject"]))
    for h in ("From", "To", "Cc"):
        try:
            if msg[h] is not None:
                fields.append(h.lower() + "=" + ";".join(
                    "%s/%s" % (a.display_name, a.addr_spec) for a in msg[h].addresses))
        except ValueError:
            # A display name that decodes to a line break is refused by the
            # parser's address objects; its decoded text is shown instead.
            raw = [v for k, v in msg.raw_items() if k.lower() == h.lower()][0]
            decoded = str(email.header.make_header(email.header.decode_header(raw)))
            fields.append(h.lower() + "=raw:" + repr(decoded))
    fields.append("headers=" + ",".join(k for k in msg.keys()))
    fields.append("envelope=" + ",".join(env))
    defects = list(msg.defects)
    if msg.is_multipart():
        ids = []
        for part in msg.walk():
            defects += part.defects
            if part.get("Content-Id"):
                ids.append(part.get("Content-Id") + ":" + str(len(part.get_content())))
        fields.append("type=" + msg.get_content_type())
        fields.append("parts=" + ",".join(ids))
        body = msg.get_body(("html", "plain"))
        fields.append("body=" + repr(body.get_content() if body else ""))
    else:
        fields.append("body=" + repr(msg.get_content()))
    fields.append("defects=" + str(len(defects)))
    print(" | ".join(fields))
