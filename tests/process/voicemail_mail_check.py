#!/usr/bin/env python3
"""Checks a voicemail mail as a mail reader sees it: multipart/mixed, the
page as text/html in base64 lines of at most 72 characters, and an
audio/wav attachment equal to the message file. Prints "ok" or what is
wrong.

    voicemail_mail_check.py MAIL.eml MESSAGE.wav
"""
import email
import email.policy
import sys

mail_path, wav_path = sys.argv[1], sys.argv[2]
with open(mail_path, "rb") as f:
    raw = f.read()
mail = email.message_from_bytes(raw, policy=email.policy.default)
problems = []
if mail.get_content_type() != "multipart/mixed":
    problems.append("type " + mail.get_content_type())
parts = list(mail.iter_parts()) if mail.is_multipart() else []
types = [p.get_content_type() for p in parts]
if types != ["text/html", "audio/wav"]:
    problems.append("parts " + " ".join(types))
for p in parts:
    if p.get("Content-Transfer-Encoding", "").lower() != "base64":
        problems.append(p.get_content_type() + " not base64")
    lines = p.get_payload(decode=False).splitlines()
    if any(len(line) > 72 for line in lines):
        problems.append(p.get_content_type() + " has a line over 72 characters")
if len(parts) == 2:
    with open(wav_path, "rb") as f:
        if parts[1].get_payload(decode=True) != f.read():
            problems.append("the attachment differs from the file")
print("ok" if not problems else "; ".join(problems))
