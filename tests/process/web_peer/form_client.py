#!/usr/bin/env python3
"""Logs in through the login form with python3-requests and posts forms.

    form_client.py BASE ACCOUNT PASSWORD POSTS.json
POSTS.json is a list of {"page": ..., "data": {...}, "files": {field:
[filename, text]}}; a list of rows instead of the text is written with the
csv module, ";" between fields. Prints "login: <page reached>" and, for each post,
"post <n>: <status>".
"""
import csv
import io
import json
import sys

import requests


def file_text(content):
    if isinstance(content, str):
        return content
    text = io.StringIO()
    csv.writer(text, delimiter=";").writerows(content)
    return text.getvalue()


def main():
    base, account, password, posts_file = sys.argv[1:5]
    with open(posts_file, encoding="utf-8") as f:
        posts = json.load(f)
    with requests.Session() as session:
        answer = session.post(base + "/", timeout=60,
                              data={"login": "true", "login_account": account,
                                    "login_password": password})
        print("login:", answer.url.rsplit("/", 1)[-1], answer.status_code)
        for n, post in enumerate(posts):
            files = {name: (value[0], file_text(value[1]).encode("utf-8"))
                     for name, value in post.get("files", {}).items()}
            answer = session.post(base + "/" + post["page"], data=post.get("data", {}),
                                  files=files or None, timeout=120)
            print("post %d: %d" % (n, answer.status_code))


if __name__ == "__main__":
    main()
