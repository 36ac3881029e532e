#!/usr/bin/env python3
"""Writes BUILDINFO: the settings a launcher was built with, whole enough that `patchlist verify
--buildinfo` judges a list exactly as that launcher does, and the SHA-256 of each program shipped.

usage: buildinfo.py --out FILE [--base DIR] [--file PROGRAM ...] [NAME=VALUE ...]

NAME=VALUE are the build's cache settings (PATCH_SERVER_HOST=..., PATCH_RELEASE_KEYS=a.pub;b.pub,
...); key and certificate files are read (relative names from --base, the source tree) and carried
whole as one line each, never their paths, so the same settings give the same bytes anywhere.
Keys are named by their key id: the SHA-256 of the public key's DER form, as patchlist keyid
prints it. One line per setting, "NAME VALUE"; lines starting with "#" are comments.
"""
import base64
import hashlib
import os
import re
import sys

PEM_KEY = re.compile(r"-----BEGIN PUBLIC KEY-----\r?\n([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----")
PEM_CERT = re.compile(r"-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n\t ]+-----END CERTIFICATE-----")


def fail(message):
    print("buildinfo: " + message, file=sys.stderr)
    sys.exit(2)


def read(base, name):
    path = name if os.path.isabs(name) else os.path.join(base, name)
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        fail("%s: %s" % (name, e.strerror))


def key_line(role, base, name):
    text = read(base, name).decode("ascii", "replace")
    found = PEM_KEY.search(text)
    if not found:
        fail("%s: not a PEM public key" % name)
    der = base64.b64decode("".join(found.group(1).split()))
    return "key %s %s %s" % (role, hashlib.sha256(der).hexdigest(), base64.b64encode(der).decode())


def files(value):
    return [part for part in re.split(r"[;|]", value) if part]


def main(argv):
    out, base, programs, settings = None, os.getcwd(), [], {}
    i = 0
    while i < len(argv):
        if argv[i] in ("--out", "--base", "--file") and i + 1 < len(argv):
            if argv[i] == "--out":
                out = argv[i + 1]
            elif argv[i] == "--base":
                base = argv[i + 1]
            else:
                programs.append(argv[i + 1])
            i += 2
        elif "=" in argv[i]:
            name, value = argv[i].split("=", 1)
            settings[name] = value
            i += 1
        else:
            fail("unexpected argument " + argv[i])
    if not out:
        fail("--out FILE is required")
    get = lambda name, default="": settings.get(name, "") or default
    scheme = get("PATCH_SERVER_SCHEME", "http")
    port = get("PATCH_SERVER_PORT", "443" if scheme == "https" else "80")
    release = files(get("PATCH_RELEASE_KEYS")) + files(get("PATCH_PUBLIC_KEYS"))
    refresh = files(get("PATCH_REFRESH_KEYS"))
    root = files(get("PATCH_ROOT_KEYS"))
    keys = [key_line("release", base, k) for k in release] + [key_line("refresh", base, k) for k in refresh] + \
           [key_line("root", base, k) for k in root]
    ids = lambda role: " ".join(line.split()[2] for line in keys if line.split()[1] == role) or "none"
    def verifier(name):
        return read(base, name).decode("utf-8", "replace").strip() if name else "none"
    def file_id(name):
        return hashlib.sha256(read(base, name)).hexdigest() if name else "none"

    lines = ["# The settings these programs were built with (patchlist verify --buildinfo reads them).",
             "version " + get("LAUNCH_VERSION", "unknown")]
    if get("LAUNCH_BUILD_LABEL"):
        lines.append("label " + get("LAUNCH_BUILD_LABEL"))
    if get("LAUNCH_COMMIT"):
        lines.append("commit " + get("LAUNCH_COMMIT"))
    lines += ["PATCH_SERVER_HOST " + get("PATCH_SERVER_HOST", "localhost"),
              "PATCH_SERVER_SCHEME " + scheme,
              "PATCH_SERVER_PORT " + port,
              "PATCH_SERVER_CA " + file_id(get("PATCH_SERVER_CA")),
              'PATCH_CHANNEL "%s"' % get("PATCH_CHANNEL")]
    if root:
        lines += ["trust root keys: the release and refresh keys come from the key set a list carries",
                  "PATCH_ROOT_KEYS " + ids("root"),
                  "PATCH_ROOT_THRESHOLD " + get("PATCH_ROOT_THRESHOLD", "1"),
                  "PATCH_MIN_KEYSET_VERSION " + get("PATCH_MIN_KEYSET_VERSION", "0")]
    elif release:
        lines += ["trust release keys built in",
                  "release keys " + ids("release"),
                  "PATCH_RELEASE_THRESHOLD " + get("PATCH_RELEASE_THRESHOLD", "1"),
                  "PATCH_REFRESH_KEYS " + ids("refresh")]
    else:
        lines += ["trust none: lists are taken unsigned"]
    witnesses = [verifier(w) for w in files(get("PATCH_WITNESS_KEYS"))]
    lines += ["PATCH_MIN_LIST_VERSION " + get("PATCH_MIN_LIST_VERSION", "0"),
              "PATCH_LOG_KEY " + verifier(get("PATCH_LOG_KEY")),
              "PATCH_WITNESS_KEYS " + (" ".join(witnesses) or "none"),
              "PATCH_WITNESS_THRESHOLD " + get("PATCH_WITNESS_THRESHOLD", "1"),
              "PATCH_LOG_URL " + get("PATCH_LOG_URL", "/log/"),
              "PATCH_MANIFEST_MAX_BYTES " + get("PATCH_MANIFEST_MAX_BYTES", "67108864"),
              "PATCH_LIST_DEADLINE_SECONDS " + get("PATCH_LIST_DEADLINE_SECONDS", "60"),
              "PATCH_LOG_DEADLINE_SECONDS " + get("PATCH_LOG_DEADLINE_SECONDS", "30"),
              "PATCH_DOWNLOAD_FLOOR " + get("PATCH_DOWNLOAD_FLOOR", "1024"),
              'LAUNCH_PRODUCT_NAME "%s"' % get("LAUNCH_PRODUCT_NAME", "Launch"),
              'LAUNCH_PUBLISHER "%s"' % get("LAUNCH_PUBLISHER", "Launch"),
              "LAUNCH_ICON " + file_id(get("LAUNCH_ICON"))]
    lines += keys
    if get("PATCH_SERVER_CA"):
        # The authority as the launcher holds it: its first certificate block, line ends as "\n".
        found = PEM_CERT.search(read(base, get("PATCH_SERVER_CA")).decode("ascii", "replace"))
        if not found:
            fail("PATCH_SERVER_CA: not a PEM certificate")
        pem = found.group(0).replace("\r", "") + "\n"
        lines.append("ca " + base64.b64encode(pem.encode()).decode())
    for program in programs:
        lines.append("file %s %s" % (os.path.basename(program), hashlib.sha256(read(base, program)).hexdigest()))
    text = "\n".join(lines) + "\n"
    temporary = out + ".tmp"
    with open(temporary, "w", newline="\n") as f:
        f.write(text)
    os.replace(temporary, out)


if __name__ == "__main__":
    main(sys.argv[1:])
