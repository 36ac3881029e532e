"""Commits seen from the outside: a program run under strace, and the folders it renamed a file
into without syncing the folder afterwards (where a power cut could lose the rename)."""
import os
import re

# strace writing each traced process's renames and syncs to PREFIX.<pid>, with each descriptor's path.
STRACE = ["strace", "-ff", "-y", "-qq", "-e", "trace=rename,renameat2,fsync", "-o"]


def untraced_leaks(environment=None):
    """The environment for a run under strace: the sanitizer build's leak check cannot run under
    ptrace (the same commands run untraced elsewhere, with it)."""
    environment = dict(os.environ if environment is None else environment)
    environment["ASAN_OPTIONS"] = (environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return environment


def renames_traced(folder):
    """From the STRACE files in `folder`: (the folders renamed into that no later sync in the same
    process made durable, every folder renamed into, once per rename)."""
    unsynced, renamed_into = [], []
    for name in os.listdir(folder):
        pending = set()
        with open(os.path.join(folder, name)) as f:
            for line in f:
                renamed = re.match(r'rename(?:at2)?\((?:[^"]*)"[^"]*", (?:[^"]*)"([^"]*)".*\)\s+= 0', line)
                synced = re.match(r'fsync\(\d+<(.*)>\)\s+= 0', line)
                if renamed:
                    renamed_into.append(os.path.dirname(os.path.abspath(renamed.group(1))))
                    pending.add(renamed_into[-1])
                elif synced:
                    pending.discard(synced.group(1))
        unsynced += sorted(pending)
    return unsynced, renamed_into
