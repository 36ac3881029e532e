#!/usr/bin/env python3
"""The deployer's manual, run as written: every fenced block marked `sh deployer` in the chapters
of docs/manual/, in reading order, as one bash script (stopping at the first command that fails),
with HOME, the served folders and the test server's files in a temporary directory. It builds a
launcher for a test server on 127.0.0.1, publishes through the release log and its witnesses,
starts the launcher and sees the patcher start, and runs the monitor; the manual cannot drift
from the tools without this failing. Every link between the README and the docs must lead to a
file, and to a heading, that is there.

usage: manual_test.py --checkout DIR"""
import argparse
import glob
import os
import re
import socket
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```sh deployer\n(.*?)^```$", re.S | re.M)
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$", re.M)


def anchor(heading):
    """A heading's anchor as the usual Markdown renderers make it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def broken_links(checkout):
    pages = [os.path.join(checkout, "README.md")] + sorted(glob.glob(os.path.join(checkout, "docs", "**", "*.md"),
                                                                     recursive=True))
    broken = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue  # another site
            path, _, fragment = target.partition("#")
            whole = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(whole):
                broken.append("%s: %s: no such file" % (os.path.relpath(page, checkout), target))
            elif fragment and whole.endswith(".md"):
                with open(whole, encoding="utf-8") as f:
                    if fragment not in {anchor(h) for h in HEADING.findall(f.read())}:
                        broken.append("%s: %s: no such heading" % (os.path.relpath(page, checkout), target))
    return broken


def free_ports(count):
    """The first of `count` consecutive ports on 127.0.0.1 that are free now, none of them the manual's
    defaults (18570 to 18580)."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            first = s.getsockname()[1]
        if first + count > 65535 or 18570 <= first + count and first <= 18580:
            continue
        try:
            for port in range(first, first + count):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
            return first
        except OSError:
            continue


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checkout", required=True)
    args = parser.parse_args()
    broken = broken_links(args.checkout)
    if broken:
        print("FAIL: links that lead nowhere:\n  " + "\n  ".join(broken))
        return 1
    chapters = sorted(glob.glob(os.path.join(args.checkout, "docs", "manual", "[0-9]-*.md")))
    blocks, script_text = [], ""
    for chapter in chapters:
        with open(chapter, encoding="utf-8") as f:
            found = BLOCK.findall(f.read())
        blocks += found
        if found:  # each chapter's blocks timed: the seconds since the script began, as the chapter ends
            script_text += "\n".join(found) + '\necho "%s $SECONDS" >>"$WALKTHROUGH_TIMES"\n' % os.path.basename(chapter)
    if len(chapters) < 6 or len(blocks) < 10:
        print("FAIL: the manual holds %d chapters and %d walk-through blocks; the whole path has more" %
              (len(chapters), len(blocks)))
        return 1
    with tempfile.TemporaryDirectory(prefix="manual-walkthrough-") as work:
        home = os.path.join(work, "home")
        os.makedirs(home)
        script = os.path.join(work, "walkthrough.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("set -euo pipefail\nset -x\n" + script_text)
        times = os.path.join(work, "times")
        env = dict(os.environ, HOME=home, WALKTHROUGH_TIMES=times)
        for name in ("KEYS", "SRV", "PATCHER", "NEW_PATCHER", "XDG_STATE_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        # Other ports than the manual's defaults: every port the blocks use must come from its variable.
        env["PORT"] = str(free_ports(1))
        env["WITNESS_PORT"] = str(free_ports(3))
        # A session of its own: the witnesses and the test server end with the script's process group.
        result = subprocess.run(["bash", script], cwd=args.checkout, env=env, timeout=3600, start_new_session=True)
        subprocess.run(["pkill", "-f", os.path.join(home, "test-server")], check=False)
        if result.returncode != 0:
            print("FAIL: the manual's walk-through stopped (exit %d); the trace above shows where" % result.returncode)
            return 1
        # What the path left: the launcher started the first release's patcher with the link's
        # parameters, and the live release is the last one, in a link to its folder.
        started = glob.glob(os.path.join(home, "player", "*", "patcher-started.txt"))
        with open(started[0] if started else os.devnull, encoding="utf-8") as f:
            said = f.read()
        if "the first patcher, started with: play?server=test" not in said:
            print("FAIL: the launcher did not start the patcher as the manual shows: %r" % said)
            return 1
        live = os.path.join(home, "srv", "live")
        if not os.path.islink(live) or not os.path.isfile(os.path.join(home, "srv", "live.previous", "list.bin")):
            print("FAIL: the live release is not a link, or the one it replaced was not kept")
            return 1
        with open(times, encoding="utf-8") as f:
            ends = [line.split() for line in f]
        print("seconds each chapter's blocks took:")
        for (name, end), before in zip(ends, [0] + [int(e) for _, e in ends]):
            print("  %-32s %5d" % (name, int(end) - before))
    print("the manual's walk-through ran: %d blocks in %d chapters" % (len(blocks), len(chapters)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
