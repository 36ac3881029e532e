#!/usr/bin/env python3
"""A download killed outright in the middle of the body leaves the old file as it was.

Run by CTest with the download_once program, the scripted server's port and, for the Windows
build, the Wine runner (killing the Wine process ends the Windows process without any cleanup)."""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--port", required=True)
parser.add_argument("--runner", default="")
args = parser.parse_args()
runner = [part for part in args.runner.split(";") if part]

directory = "kill-test-" + uuid.uuid4().hex[:8]
root = os.path.join(os.path.dirname(os.path.abspath(args.program)), directory)
os.makedirs(root)
target = os.path.join(root, "Patch.exe")
old = b"the old patcher, still whole"
with open(target, "wb") as f:
    f.write(old)
try:
    body = bytes((i * 7 + 3) % 251 for i in range(5000))
    command = runner + [args.program, args.port, "/stall/5000/3000/60", directory + "\\Patch.exe", "5000",
                        hashlib.md5(body).hexdigest(), "1700000000"]
    output = open(os.path.join(root, "output.txt"), "w+b")
    # A session of its own: the kill below reaches this download and whatever it started, nothing else.
    child = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)

    def fail(why):
        output.seek(0)
        sys.exit("%s\ncommand: %r\nexit code: %r\noutput: %r" % (why, command, child.poll(), output.read()))

    partial = target + ".part"
    deadline = time.time() + 30
    while time.time() < deadline and not os.path.exists(partial):
        time.sleep(0.05)
    if not os.path.exists(partial):
        fail("the download never started writing")
    time.sleep(1)  # the first 3000 bytes are in; the server holds back the rest
    os.killpg(child.pid, signal.SIGKILL)
    child.wait()
    with open(target, "rb") as f:
        kept = f.read()
    if kept != old:
        fail("the old file was changed: %r" % kept[:40])
    print("1 passed, 0 failed")
finally:
    if "output" in globals():
        output.close()
    shutil.rmtree(root, ignore_errors=True)
