#!/bin/bash
# The release set, built as a deployer builds it:
#   1. twice, in two build folders at different times: every artifact must be byte for byte the
#      same (reproducible builds); one build may take objects from the compiler cache, the other
#      takes none and runs from the start beside everything below, which needs only the first;
#   0. refused without a publisher key, and over plain HTTP even with --unsigned-manifest;
#   2. once more with a throw-away code-signing certificate: each Windows program and the
#      uninstaller that the installer carries is signed and verifies, the signed Launch.exe still
#      runs under Wine, and removing the signature gives back the unsigned bytes.
# usage: tests/tools/release_test.sh WORKDIR   (Wine must be usable: scripts/test-all.sh sets it up)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work"
# Throw-away keys: the launcher requires lists the publisher's release key signed; another key
# signs SHA256SUMS.
for key in publisher checksums; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$key.key" 2>/dev/null
  openssl pkey -in "$work/$key.key" -pubout -out "$work/$key.pub"
done
settings=(-DPATCH_SERVER_HOST=patch.example.com -DPATCH_PUBLIC_KEYS="$work/publisher.pub")
# A time-stamp server that does not answer, given to the unsigned builds only (where nothing uses
# it): the signed build below, in build-a again without it, must not take it from the last run.
unused=(-DCODE_SIGNING_TIMESTAMP_URL=http://127.0.0.1:9/)

# The build from scratch: no object of the other build (nor of any earlier build) from the
# compiler cache, so that the comparison proves the bytes come from the sources alone. It needs
# nothing the checks below make, so it compiles while they run; its output is shown if it fails.
# What is missing is installed first, so that the two builds never install side by side.
scripts/setup.sh >/dev/null
CCACHE_DISABLE=1 scripts/release.sh --build "$work/build-b" --out "$work/set-b" --sign-key "$work/checksums.key" \
  "${settings[@]}" "${unused[@]}" >"$work/scratch.log" 2>&1 &
scratch=$!
# A check that fails ends the build from scratch too, with every process it started.
end_tree() { # PID
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'end_tree "$scratch"' EXIT

echo "=== a release without a publisher key is refused"
refused() { # EXPECTED-TEXT ARGS...: exit 2 and one line that says why
  local text=$1 status=0
  shift
  scripts/release.sh --build "$work/build-refused" --out "$work/set-refused" "$@" >"$work/refused.txt" 2>&1 || status=$?
  if [ "$status" != 2 ] || ! grep -q -- "$text" "$work/refused.txt" || [ -e "$work/set-refused" ]; then
    echo "FAIL: release.sh $* gave $status: $(cat "$work/refused.txt")"
    exit 1
  fi
}
refused "-DPATCH_RELEASE_KEYS" -DPATCH_SERVER_HOST=patch.example.com
refused "plain HTTP" -DPATCH_SERVER_HOST=patch.example.com --unsigned-manifest
echo "refused: no key; plain HTTP with --unsigned-manifest"

echo "=== an --out that holds something is refused, from any folder, and kept"
mkdir -p "$work/elsewhere/occupied"
echo "an earlier release's debug archive" >"$work/elsewhere/occupied/keep.zip"
for out in occupied . "$root"; do
  status=0
  (cd "$work/elsewhere" && "$root/scripts/release.sh" --out "$out" "${settings[@]}") >"$work/refused.txt" 2>&1 || status=$?
  if [ "$status" != 2 ] || ! grep -q "already exists and is not an empty folder\|in the checkout outside build/" "$work/refused.txt"; then
    echo "FAIL: release.sh --out $out from another folder gave $status: $(cat "$work/refused.txt")"
    exit 1
  fi
done
[ "$(cat "$work/elsewhere/occupied/keep.zip")" = "an earlier release's debug archive" ] && [ -d "$root/.git" ] || {
  echo "FAIL: a refused release changed what was there"
  exit 1
}
# Through a link to the checkout, the checkout is still the checkout; --out and --build apart.
ln -s "$root" "$work/checkout-link"
for args in "--out scripts/new" "--out $work/same --build $work/same" "--out $work/set-x --build $work/set-x/build"; do
  status=0
  # shellcheck disable=SC2086
  (cd "$work/checkout-link" && scripts/release.sh $args "${settings[@]}") >"$work/refused.txt" 2>&1 || status=$?
  if [ "$status" != 2 ] || ! grep -q "in the checkout outside build/\|folders of their own" "$work/refused.txt" ||
     [ -e "$root/scripts/new" ]; then
    echo "FAIL: release.sh $args through a link to the checkout gave $status: $(cat "$work/refused.txt")"
    exit 1
  fi
done
echo "refused, and kept: a filled --out, the caller's own folder, the checkout (also through a link), --out and --build together"

echo "=== release set, built with the cache (and from scratch beside it)"
sleep 2 # the two builds start at different times
# From another folder, with folders relative to it.
(cd "$work" && "$root/scripts/release.sh" --build build-a --out set-a --sign-key checksums.key "${settings[@]}" \
  "${unused[@]}") >/dev/null
ls -A "$work" | grep -q partial && { echo "FAIL: a partial set was left beside the set"; exit 1; }
openssl dgst -sha256 -verify "$work/checksums.pub" -signature "$work/set-a/SHA256SUMS.sig" "$work/set-a/SHA256SUMS" >/dev/null &&
  "$work/build-a/linux/PatchSystem/patchlist" verify "$work/set-a/SHA256SUMS" --pub "$work/checksums.pub" \
    --signature-only >/dev/null || {
  echo "FAIL: SHA256SUMS.sig does not verify"
  exit 1
}
# The programs as built, kept for the comparison with the build from scratch: the builds below
# make them again in build-a, signed and then with a floor.
programs=(windows/PatchSystem/Launch.exe windows/PatchSystem/patchlist.exe windows/PatchSystem/stripped/Launch.exe
          windows/PatchSystem/stripped/patchlist.exe linux/PatchSystem/Launch linux/PatchSystem/patchlist
          windows/LaunchSetup.exe)
for program in "${programs[@]}"; do
  mkdir -p "$(dirname "$work/as-built/$program")"
  cp "$work/build-a/$program" "$work/as-built/$program"
done
# The settings used, in the set and under SHA256SUMS: keys by their ids, never a build's paths.
release_id=$(openssl pkey -pubin -in "$work/publisher.pub" -outform DER | sha256sum | cut -d' ' -f1)
for line in "PATCH_SERVER_HOST patch.example.com" "release keys $release_id" "PATCH_REFRESH_KEYS none" \
            "code signing no" "commit $(git rev-parse HEAD)"; do
  grep -qx "$line" "$work/set-a/BUILDINFO" || { echo "FAIL: BUILDINFO lacks \"$line\""; cat "$work/set-a/BUILDINFO"; exit 1; }
done
# A checkout with changes says so: its bytes are not the commit's.
git clone -q --local "$root" "$work/changed-checkout"
[ "$("$work/changed-checkout/scripts/source-commit.sh")" = "$(git rev-parse HEAD)" ] &&
  echo "a change" >>"$work/changed-checkout/README.md" &&
  [ "$("$work/changed-checkout/scripts/source-commit.sh")" = "$(git rev-parse HEAD)-modified" ] || {
  echo "FAIL: a checkout with changes is not marked in BUILDINFO's commit"
  exit 1
}
rm -rf "$work/changed-checkout"
grep -q " BUILDINFO$" "$work/set-a/SHA256SUMS" || { echo "FAIL: SHA256SUMS does not cover BUILDINFO"; exit 1; }
if grep -q "$work" "$work/set-a/BUILDINFO"; then echo "FAIL: BUILDINFO names a path"; exit 1; fi

echo "=== stripped programs, each with its debug file beside it"
version=$(sed -n 's/^project(Launch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
unpacked=$work/unpacked
mkdir -p "$unpacked"
for archive in "Launch-$version-windows.zip" "Launch-$version-windows-debug.zip"; do
  unzip -q -o "$work/set-a/$archive" -d "$unpacked"
done
for archive in "launch-$version-linux-x86_64.tar.gz" "launch-$version-linux-x86_64-debug.tar.gz"; do
  tar -xzf "$work/set-a/$archive" -C "$unpacked"
done
for program in "Launch-$version-windows/Launch.exe" "Launch-$version-windows/patchlist.exe" \
               "launch-$version-linux-x86_64/Launch" "launch-$version-linux-x86_64/patchlist"; do
  python3 tests/tools/debug_link.py "$unpacked/$program" || exit 1
done
echo "stripped: 4 programs name their debug files by CRC"
[ -x "$unpacked/launch-$version-linux-x86_64/install.sh" ] || { echo "FAIL: the Linux archive has no install.sh"; exit 1; }

echo "=== signed with a throw-away code-signing certificate"
certs=$work/codesign
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/key.pem" -out "$certs/cert.pem" -days 30 \
  -subj "/CN=Launch Test Code Signing" -addext extendedKeyUsage=codeSigning 2>/dev/null
export CODE_SIGNING_PASSWORD=test-only-password
openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" -out "$certs/codesign.pfx" \
  -passout env:CODE_SIGNING_PASSWORD
scripts/release.sh --build "$work/build-a" --out "$work/set-signed" "${settings[@]}" \
  -DCODE_SIGNING_PFX="$certs/codesign.pfx" >/dev/null
unset CODE_SIGNING_PASSWORD
grep -q "^CODE_SIGNING_TIMESTAMP_URL:STRING=$" "$work/build-a/windows/CMakeCache.txt" || {
  echo "FAIL: the signed build kept a setting of the run before it"
  exit 1
}
grep -qx "code signing yes" "$work/set-signed/BUILDINFO" || { echo "FAIL: BUILDINFO does not say the set is signed"; exit 1; }
verify() { osslsigncode verify -CAfile "$certs/cert.pem" -in "$1" >/dev/null || { echo "FAIL: $1 is not signed"; exit 1; }; }
signed=$work/build-a/windows
verify "$work/set-signed/LaunchSetup-$version.exe"
# Signing is the only difference: without their signatures the programs, and their stripped copies
# that the installer and the set carry, are the unsigned ones.
for program in Launch.exe patchlist.exe stripped/Launch.exe stripped/patchlist.exe; do
  verify "$signed/PatchSystem/$program"
  rm -f "$work/unsigned" # osslsigncode writes new files only
  osslsigncode remove-signature -in "$signed/PatchSystem/$program" -out "$work/unsigned" >/dev/null
  cmp "$work/unsigned" "$work/as-built/windows/PatchSystem/$program"
done
# The uninstaller carried by the signed installer, as an install writes it.
prefix=$work/wineprefix
export WINEPREFIX=$prefix
cmake/wine-run.sh "$work/set-signed/LaunchSetup-$version.exe" /S "/D=C:\\signed-test"
verify "$prefix/drive_c/signed-test/Uninstall.exe"
# The signed launcher still runs: with no server to reach it reports that and ends with 0 (boxes
# return at once without a display).
(cd "$prefix/drive_c/signed-test" && env -u DISPLAY "$root/cmake/wine-run.sh" ./Launch.exe) || {
  echo "FAIL: the signed Launch.exe did not run"
  exit 1
}
wineserver -k 2>/dev/null || true
echo "signed: Launch.exe, patchlist.exe, LaunchSetup.exe and its uninstaller verify; unsigned bytes restored"
ls -l "$work/set-signed"

echo "=== the floor from the live list"
patchlist=$work/build-a/linux/PatchSystem/patchlist
mkdir -p "$work/live/tree"
echo "a patcher" >"$work/live/tree/Patch.exe"
"$patchlist" make "$work/live/tree" -o "$work/live/list.bin" --key "$work/publisher.key" --version 7 2>/dev/null
"$patchlist" make "$work/live/tree" -o "$work/live/stranger.bin" --key "$work/checksums.key" --version 9 2>/dev/null
status=0
scripts/release.sh --build "$work/build-a" --out "$work/set-floor" --floor-from "$work/live/stranger.bin" \
  "${settings[@]}" >"$work/refused.txt" 2>&1 || status=$?
if [ "$status" = 0 ] || ! grep -q "not a list this release's keys accept" "$work/refused.txt" || [ -e "$work/set-floor" ]; then
  echo "FAIL: --floor-from a list of other keys gave $status: $(cat "$work/refused.txt")"
  exit 1
fi
scripts/release.sh --build "$work/build-a" --out "$work/set-floor" --floor-from "$work/live/list.bin" "${settings[@]}" \
  -DLAUNCH_BUILD_LABEL=floor-7.b+1 >/dev/null
grep -qx "PATCH_MIN_LIST_VERSION 7" "$work/set-floor/BUILDINFO" || {
  echo "FAIL: --floor-from did not set the floor"
  cat "$work/set-floor/BUILDINFO"
  exit 1
}
echo "floor: release 7 from the live list; a list of other keys refused"
# The publisher's build label: in BUILDINFO, in what the launcher says it is, in every file's name.
named=$version-floor-7.b+1
for file in "LaunchSetup-$named.exe" "Launch-$named-windows.zip" "launch-$named-linux-x86_64.tar.gz"; do
  [ -f "$work/set-floor/$file" ] || { echo "FAIL: the labelled set has no $file: $(ls "$work/set-floor")"; exit 1; }
done
grep -qx "label floor-7.b+1" "$work/set-floor/BUILDINFO" || { echo "FAIL: BUILDINFO does not name the label"; exit 1; }
labelled=$(mktemp -d)
tar -xzf "$work/set-floor/launch-$named-linux-x86_64.tar.gz" -C "$labelled"
"$labelled/launch-$named-linux-x86_64/Launch" --version | grep -q "^Launch $version (floor-7.b+1), " || {
  echo "FAIL: Launch --version does not name the label: $("$labelled/launch-$named-linux-x86_64/Launch" --version)"
  exit 1
}
rm -rf "$labelled"
echo "label: BUILDINFO, Launch --version and the set's file names"

echo "=== the build from scratch: the same bytes"
status=0
wait "$scratch" || status=$?
trap - EXIT
if [ "$status" != 0 ]; then
  cat "$work/scratch.log"
  echo "FAIL: the release set from scratch failed (exit $status)"
  exit 1
fi
if ! diff "$work/set-a/SHA256SUMS" "$work/set-b/SHA256SUMS"; then
  echo "FAIL: two builds of the same commit differ"
  exit 1
fi
for program in "${programs[@]}"; do
  cmp "$work/as-built/$program" "$work/build-b/$program"
done
ls "$work/set-a"
echo "reproducible: $(wc -l <"$work/set-a/SHA256SUMS") artifacts and ${#programs[@]} programs identical"
