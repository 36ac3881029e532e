#!/usr/bin/env python3
"""The Linux install as a player makes it: a user made for the test installs the release archive's
layout (the launcher, its desktop entry, install.sh) with install.sh, without sudo; the launcher,
started as that user from a qx-launcher:// link, downloads the served patcher beside itself and
starts it (the patcher finds its folder through /proc/self/exe); the second start finds it up to
date; install.sh --uninstall leaves nothing of the install but the player's run log and memory.

Needs root (or sudo without a password) for useradd and runuser; says so and passes otherwise."""
import argparse
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("--launcher", required=True)
parser.add_argument("--patcher", required=True)
parser.add_argument("--patchlist", required=True)
parser.add_argument("--server", required=True)
parser.add_argument("--port", required=True)
parser.add_argument("--source", required=True)
args = parser.parse_args()

as_root = [] if os.geteuid() == 0 else ["sudo", "-n"]
if as_root and subprocess.run(as_root + ["true"], capture_output=True).returncode != 0:
    print("skipped: neither root nor sudo without a password, which useradd needs")
    sys.exit(0)


def fail(why, result=None):
    detail = "" if result is None else "\ncommand: %r\nexit code: %d\nstdout: %s\nstderr: %s" % (
        result.args, result.returncode, result.stdout, result.stderr)
    sys.exit("FAIL: " + why + detail)


work = tempfile.mkdtemp(prefix="player-install-")
os.chmod(work, 0o755)
user = "lp" + uuid.uuid4().hex[:10]
home = os.path.join(work, "home")
server = None
try:
    subprocess.run(as_root + ["useradd", "--create-home", "--home-dir", home, "--shell", "/bin/sh", user], check=True)
    entry = pwd.getpwnam(user)

    def as_player(*command, more=()):
        environment = ["env", "-i", "HOME=" + home, "USER=" + user, "PATH=/usr/local/bin:/usr/bin:/bin",
                       "LANG=C.UTF-8"] + list(more)
        return subprocess.run(as_root + ["runuser", "-u", user, "--"] + environment + list(command), cwd=home,
                              capture_output=True, text=True, timeout=120)

    # The archive as the release builds it: its programs, the desktop entry and install.sh.
    folder = os.path.join(work, "launch-test-linux-x86_64")
    os.makedirs(folder)
    shutil.copy(args.launcher, os.path.join(folder, "Launch"))
    shutil.copy(os.path.join(args.source, "installer", "install.sh"), folder)
    with open(os.path.join(args.source, "installer", "qx-launcher.desktop.in")) as f:
        desktop = f.read().replace("@LAUNCH_PRODUCT_NAME@", "Launch").replace("@LAUNCH_DESKTOP_EXEC@", "/opt/x/Launch")
    with open(os.path.join(folder, "qx-launcher.desktop"), "w") as f:
        f.write(desktop)
    archive = os.path.join(work, "launch-test-linux-x86_64.tar.gz")
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(folder, arcname=os.path.basename(folder))
    os.chmod(archive, 0o644)

    # The patch server: a patcher and its list.
    docroot = os.path.join(work, "www")
    client = os.path.join(docroot, "f_windows", "client")
    os.makedirs(client)
    shutil.copy(args.patcher, os.path.join(client, "Patch.exe"))
    subprocess.run([args.patchlist, "make", client, "-o", os.path.join(work, "list.bin")], check=True,
                   capture_output=True)
    shutil.move(os.path.join(work, "list.bin"), os.path.join(client, "list.bin"))
    server = subprocess.Popen([sys.executable, args.server, "serve", "--port", args.port, "--docroot", docroot,
                               "--log", os.path.join(work, "requests.log")])
    for _ in range(100):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", int(args.port))) == 0:
                break
        time.sleep(0.1)

    result = as_player("sh", "-c", "tar -xzf '%s' && ./launch-test-linux-x86_64/install.sh" % archive)
    if result.returncode != 0:
        fail("install.sh did not install", result)
    program = os.path.join(home, ".local", "share", "Launch")
    desktop_file = os.path.join(home, ".local", "share", "applications", "qx-launcher.desktop")
    mimeapps = os.path.join(home, ".config", "mimeapps.list")
    for said in (program + "/Launch", desktop_file, "run log and memory: " + home + "/.local/state/Launch"):
        if said not in result.stdout:
            fail("install.sh does not say where it put " + said, result)
    with open(desktop_file) as f:
        if 'Exec="%s/Launch" %%u\n' % program not in f.read():
            fail("the desktop entry does not name the installed launcher")
    with open(mimeapps) as f:
        if "x-scheme-handler/qx-launcher=qx-launcher.desktop" not in f.read():
            fail("the handler is not registered for the player")
    if os.stat(program).st_uid != entry.pw_uid:
        fail("the program folder is not the player's")

    # Started from a link, as the desktop starts it, twice.
    for run in (1, 2):
        result = as_player(program + "/Launch", "qx-launcher://play?server=test")
        if result.returncode != 0:
            fail("the launcher failed (run %d)" % run, result)
        log = os.path.join(program, "patcher-log.txt")  # the patcher writes beside its own /proc/self/exe
        for _ in range(100):
            if os.path.exists(log) and sum(1 for _ in open(log)) >= run:
                break
            time.sleep(0.1)
        else:
            fail("the patcher did not start as itself beside the launcher (run %d)" % run, result)
        with open(log) as f:
            if json.loads(f.read().splitlines()[run - 1])["args"] != ["play?server=test"]:
                fail("the patcher got other arguments")
    with open(os.path.join(home, ".local", "state", "Launch", "launcher.log")) as f:
        runs = f.read().split("=== run")
    if "Patch.exe: up to date" not in runs[-1]:
        fail("the second start did not find the patcher up to date: " + runs[-1])

    result = as_player(os.path.join(home, "launch-test-linux-x86_64", "install.sh"), "--uninstall")
    if result.returncode != 0:
        fail("install.sh --uninstall failed", result)
    if os.path.exists(program) or os.path.exists(desktop_file):
        fail("the uninstall left the program or its desktop entry")
    for left in (mimeapps, os.path.dirname(desktop_file)):  # made by the install: nothing else was in them
        if os.path.exists(left):
            fail("the uninstall left " + left + ": " + repr(os.listdir(left) if os.path.isdir(left) else open(left).read()))
    if not os.path.exists(os.path.join(home, ".local", "state", "Launch", "launcher.log")):
        fail("the uninstall took the player's run log")

    # Folder names the shell, sed and the desktop entry format each treat specially: the entry
    # names the program exactly and validates; a name the format cannot hold installs nothing.
    def exec_program(text):
        """The program an entry's Exec names, read as the desktop entry format reads it."""
        value = next(line[5:] for line in text.splitlines() if line.startswith("Exec="))
        unescaped, at = "", 0
        while at < len(value):  # the string's escapes
            if value[at] == "\\" and at + 1 < len(value):
                unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[at + 1], "\\" + value[at + 1])
                at += 2
            else:
                unescaped += value[at]
                at += 1
        if not unescaped.startswith('"'):
            fail("the Exec line is not quoted: " + value)
        program, at = "", 1
        while unescaped[at] != '"':  # the quoted argument's escapes
            if unescaped[at] == "\\":
                at += 1
            program += unescaped[at]
            at += 1
        return program.replace("%%", "%")

    odd = os.path.join(home, 'odd &"$%|`\\ \u00e9 name')
    result = as_player(os.path.join(home, "launch-test-linux-x86_64", "install.sh"), more=["XDG_DATA_HOME=" + odd])
    if result.returncode != 0:
        fail("install.sh did not install under an odd folder name", result)
    odd_entry = os.path.join(odd, "applications", "qx-launcher.desktop")
    with open(odd_entry) as f:
        if exec_program(f.read()) != os.path.join(odd, "Launch", "Launch"):
            fail("the entry does not name the installed program")
    checked = subprocess.run(["desktop-file-validate", odd_entry], capture_output=True, text=True)
    if checked.returncode != 0:
        fail("the entry is not valid", checked)
    result = as_player(os.path.join(home, "launch-test-linux-x86_64", "install.sh"), "--uninstall",
                       more=["XDG_DATA_HOME=" + odd])
    if result.returncode != 0 or os.listdir(odd) or os.path.exists(mimeapps):
        fail("the uninstall under an odd folder name left something: %r" % os.listdir(odd), result)
    lined = os.path.join(home, "a\nb")
    result = as_player(os.path.join(home, "launch-test-linux-x86_64", "install.sh"), more=["XDG_DATA_HOME=" + lined])
    if result.returncode != 1 or "cannot stand in a desktop entry" not in result.stderr or os.path.exists(lined):
        fail("a folder name with a line break was not refused before anything was installed", result)
    print("the player's install, two starts and the removal; odd folder names: passed")
finally:
    if server:
        server.terminate()
        server.wait()
    subprocess.run(as_root + ["userdel", "--remove", user], capture_output=True)
    subprocess.run(as_root + ["rm", "-rf", work], capture_output=True)
