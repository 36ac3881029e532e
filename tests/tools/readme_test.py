#!/usr/bin/env python3
"""The README's deployer path, run as written: every fenced block marked `sh deployer`, in order,
as one bash script (stopping at the first command that fails), with HOME, the served folder and
the patchers in a temporary directory. The README cannot drift from the tools without this
failing.

usage: readme_test.py --readme README.md --checkout DIR"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```sh deployer\n(.*?)^```$", re.S | re.M)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--checkout", required=True)
    args = parser.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        blocks = BLOCK.findall(f.read())
    if len(blocks) < 5:
        print("FAIL: the README holds %d deployer blocks; the whole path has more" % len(blocks))
        return 1
    with tempfile.TemporaryDirectory(prefix="readme-deployer-") as work:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "game", "next"))
        patcher, new_patcher = os.path.join(home, "game", "Patch.exe"), os.path.join(home, "game", "next", "Patch.exe")
        with open(patcher, "wb") as f:
            f.write(b"MZ the first patcher" * 100)
        with open(new_patcher, "wb") as f:
            f.write(b"MZ the next patcher" * 100)
        script = os.path.join(work, "deployer.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("set -euo pipefail\nset -x\n" + "\n".join(blocks))
        env = dict(os.environ, HOME=home, SRV=os.path.join(work, "srv"))
        for name in ("KEYS", "PATCHER", "NEW_PATCHER"):
            env.pop(name, None)
        result = subprocess.run(["bash", script], cwd=args.checkout, env=env, timeout=3600)
        if result.returncode != 0:
            print("FAIL: the README's deployer path stopped (exit %d); the trace above shows where" % result.returncode)
            return 1
        # What the path left: the rollback's content, live, in one link to a release folder.
        live = os.path.join(work, "srv", "live")
        if not os.path.islink(live) or not os.path.isfile(os.path.join(work, "srv", "live.previous", "list.bin")):
            print("FAIL: the live release is not a link, or the one it replaced was not kept")
            return 1
    print("the README's deployer path ran: %d blocks" % len(blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
