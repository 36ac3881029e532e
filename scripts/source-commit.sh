#!/bin/bash
# Prints the commit the checkout holding this script is at, as BUILDINFO records it: the commit's
# hash, with "-modified" when a tracked file differs from it or a file git does not ignore is not
# in it (such a build's bytes are not the commit's); "unknown" outside a git checkout.
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD 2>/dev/null) || { echo unknown; exit 0; }
if [ -n "$(git status --porcelain 2>/dev/null | head -n 1)" ]; then
  commit=$commit-modified
fi
echo "$commit"
