#!/usr/bin/env python3
"""Makes the English prompt set in a working directory.

    tools/make_prompts.py [--jobs N] WORKDIR
    tools/make_prompts.py --web FOLDER


Every line of tools/prompts_en.txt ("name<TAB>text") becomes
WORKDIR/audio_en/<name>.wav, spoken by espeak-ng; the ringback tone goes
beside them (audio_en/ is also the English tone folder) and the comfort
noise, the beep and the music on hold go to WORKDIR/audio_moh/. Every file is
8000 Hz, mono, 16-bit PCM, the form the call ports play without converting.
With --web it makes only the spoken files the web server answers with (the
built-in file store packs FOLDER beside html/).

A file is made only when it is missing or when this script made it from
another text or recipe before (each folder's ".generated" list says what was
made from what). Files that someone put there by hand are never replaced.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "prompts_en.txt")
LANGUAGE = "en"
VOICE = "en-us"
WORDS_PER_MINUTE = "160"
MANIFEST = ".generated"
NAME = re.compile(r"^[a-z0-9_]+$")

# The form of every file: what the media side plays without conversion.
OUTPUT_FORM = ["-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer"]

# Tones and music made by sox alone: folder ("tones" is the language folder),
# name, and the sox arguments that follow "sox -n <form> <file>".
SOUNDS = [
    # North American ringback: 440 Hz and 480 Hz together, 2 s on, 4 s off.
    ("tones", "ringback",
     "synth 2 sine 440 sine 480 remix - gain -n -16 pad 0 4"),
    # Comfort noise while a call is being placed: soft, band-limited, 10 s.
    ("moh", "noise",
     "synth 10 pinknoise lowpass 3000 highpass 200 gain -n -45"),
    # The beep before a recording: 1 kHz for a quarter second.
    ("moh", "mb_beep", "synth 0.25 sine 1000 gain -n -10 fade 0.01 0.25 0.01"),
    # The gongs that confirm a switch: a falling pair for on, a single low
    # tone for off.
    ("moh", "bi_gong1",
     "synth 0.4 sine 880 synth 0.4 sine 660 fade 0 0.4 0.3 gain -n -12 pad 0 0.1 "
     "repeat 1"),
    ("moh", "bi_gong2", "synth 0.8 sine 523 fade 0 0.8 0.6 gain -n -12"),
    # A conference's entry tone (rising pair) and leave tone (falling pair).
    ("moh", "dingdong",
     "synth 0.2 sine 660 gain -n -14 fade 0.01 0.2 0.05 pad 0 0.05 : "
     "synth 0.3 sine 880 gain -n -14 fade 0.01 0.3 0.1"),
    ("moh", "dongding",
     "synth 0.2 sine 880 gain -n -14 fade 0.01 0.2 0.05 pad 0 0.05 : "
     "synth 0.3 sine 660 gain -n -14 fade 0.01 0.3 0.1"),
    # A fax machine's answer tone (CED): 2100 Hz for three seconds.
    ("moh", "bi_ced", "synth 3 sine 2100 gain -n -10"),
    # Music on hold: a soft chord that swells slowly, 20 s, looped by the player.
    ("moh", "moh",
     "synth 20 sine 262 sine 330 sine 392 remix - tremolo 0.25 40 gain -n -20"),
]


# The spoken files of the web server: name and text.
WEB_FILES = [
    # The answer to a paging request sent by a link.
    ("playpage", "Your page is being played to the group."),
]


def read_script(path):
    prompts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            name, tab, text = line.partition("\t")
            if not tab or not NAME.match(name) or not text.strip():
                sys.exit(f"{path}:{number}: expected name<TAB>text")
            prompts.append((name, text.strip()))
    names = [n for n, _ in prompts]
    if len(set(names)) != len(names):
        sys.exit(f"{path}: a prompt name is given twice")
    return prompts


class Folder:
    """One output folder and its list of what was made from what."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        os.makedirs(path, exist_ok=True)
        self.made = {}
        try:
            with open(os.path.join(path, MANIFEST), encoding="utf-8") as f:
                for line in f:
                    name, _, recipe = line.rstrip("\n").partition("\t")
                    self.made[name] = recipe
        except FileNotFoundError:
            pass

    def needs(self, name, recipe):
        target = os.path.join(self.path, name + ".wav")
        if not os.path.exists(target):
            return True
        return name in self.made and self.made[name] != recipe

    def record(self, name, recipe):
        with self.lock:
            self.made[name] = recipe
            # Appended at once, so that an interrupted run still knows
            # which files are its own.
            with open(os.path.join(self.path, MANIFEST), "a", encoding="utf-8") as f:
                f.write(f"{name}\t{recipe}\n")

    def compact(self):
        temp = os.path.join(self.path, MANIFEST + ".tmp")
        with open(temp, "w", encoding="utf-8") as f:
            for name in sorted(self.made):
                f.write(f"{name}\t{self.made[name]}\n")
        os.replace(temp, os.path.join(self.path, MANIFEST))


def run(command):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")


def make_spoken(folder, name, text):
    target = os.path.join(folder.path, name + ".wav")
    with tempfile.TemporaryDirectory(dir=folder.path) as work:
        spoken = os.path.join(work, "spoken.wav")
        final = os.path.join(work, "final.wav")
        # The text is one argument: nothing in it reaches a shell.
        run(["espeak-ng", "-v", VOICE, "-s", WORDS_PER_MINUTE, "-w", spoken, "--", text])
        run(["sox", spoken] + OUTPUT_FORM + [final, "norm", "-3"])
        os.replace(final, target)


def make_sound(folder, name, recipe):
    target = os.path.join(folder.path, name + ".wav")
    with tempfile.TemporaryDirectory(dir=folder.path) as work:
        final = os.path.join(work, "final.wav")
        run(["sox", "-n"] + OUTPUT_FORM + [final] + recipe.split())
        os.replace(final, target)


def main():
    parser = argparse.ArgumentParser(description="Makes the English prompt set.")
    parser.add_argument("workdir")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--web", action="store_true",
                        help="make only the web server's files, in WORKDIR itself")
    args = parser.parse_args()

    voice = f"espeak-ng {VOICE} {WORDS_PER_MINUTE}|"
    work = []
    if args.web:
        folders = [Folder(args.workdir)]
        for name, text in WEB_FILES:
            if folders[0].needs(name, voice + text):
                work.append((make_spoken, folders[0], name, text, voice + text))
    else:
        prompts = read_script(SCRIPT)
        language = Folder(os.path.join(args.workdir, "audio_" + LANGUAGE))
        music = Folder(os.path.join(args.workdir, "audio_moh"))
        folders = [language, music]
        for name, text in prompts:
            recipe = voice + text
            if language.needs(name, recipe):
                work.append((make_spoken, language, name, text, recipe))
        for where, name, recipe in SOUNDS:
            folder = language if where == "tones" else music
            if folder.needs(name, recipe):
                work.append((make_sound, folder, name, recipe, recipe))
    if not work:
        return 0

    missing = [p for p in ("espeak-ng", "sox") if not shutil.which(p)]
    if missing:
        sys.exit(f"Making prompts needs {' and '.join(missing)} (scripts/install-deps.sh)")
    print(f"Making {len(work)} prompt files in {args.workdir}", flush=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        running = {pool.submit(make, folder, name, source): (folder, name, recipe)
                   for make, folder, name, source, recipe in work}
        for done in concurrent.futures.as_completed(running):
            folder, name, recipe = running[done]
            try:
                done.result()
                folder.record(name, recipe)
            except (OSError, RuntimeError) as e:
                failed.append(f"{name}: {e}")
    for folder in folders:
        folder.compact()
    for line in failed:
        print(line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
