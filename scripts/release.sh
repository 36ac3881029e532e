#!/bin/bash
# Builds the release set into one folder, with SHA-256 checksums:
#   LaunchSetup-VERSION.exe                     the Windows installer
#   Launch-VERSION-windows.zip                  the bare Windows programs (Launch.exe, patchlist.exe)
#   launch-VERSION-linux-x86_64.tar.gz          Launch and patchlist for Linux, a .desktop file and install.sh
#                                               that registers x-scheme-handler/qx-launcher
#   Launch-VERSION-windows-debug.zip            the programs' debug information (Launch.exe.debug,
#   launch-VERSION-linux-x86_64-debug.tar.gz    ...), in the same folder as the programs: unpacked
#                                               over them, each lands beside its program
#   SHA256SUMS
# The programs are stripped; each names its debug file, which a debugger finds beside it.
# The same commit and settings give the same bytes, wherever and whenever it is built.
#   BUILDINFO                                   the settings the programs were built with (in SHA256SUMS)
#   SHA256SUMS.sig                              with --sign-key: the publisher's signature of SHA256SUMS
# A release requires release keys (PATCH_RELEASE_KEYS, or PATCH_PUBLIC_KEYS) or root keys
# (PATCH_ROOT_KEYS), so that the launcher starts only what the publisher signed;
# --unsigned-manifest allows one without, over HTTPS only.
# --floor-from LIST verifies LIST (the list that is live now) with the release's keys, threshold,
# refresh keys and channel, and builds with its release version as PATCH_MIN_LIST_VERSION, so that
# a new install never accepts a release older than the one that was live when it was built; with
# root keys also with its key set's version as PATCH_MIN_KEYSET_VERSION, so that a key retired
# before the build stays retired on a new install too.
# usage: scripts/release.sh [--out DIR] [--build DIR] [--sign-key KEY] [--floor-from LIST] [--unsigned-manifest]
#                           [CMAKE SETTINGS...]
#   e.g. scripts/release.sh -DPATCH_SERVER_HOST=patch.example.com -DPATCH_RELEASE_KEYS=$HOME/keys/release.pub \
#          -DCODE_SIGNING_PFX=$HOME/keys/codesign.pfx --sign-key $HOME/keys/release.key
#          (the code-signing password in CODE_SIGNING_PASSWORD)
# --out, --build, --sign-key and --floor-from are taken from the folder the script is started in.
# An --out that exists and is not empty is refused before anything is built: the set is
# assembled in a fresh folder beside it and renamed into place at the end, so nothing that was
# there is deleted, and a release that fails leaves no half set.
set -euo pipefail
caller=$(pwd)
# Physical paths on both sides, so that a checkout reached through a link is still the checkout.
root=$(cd "$(dirname "$0")/.." && pwd -P)
from_caller() { (cd "$caller" && realpath -m -- "$1"); }
out=$root/build/release-set
build=$root/build/release
settings=()
sign_key=""
floor_from=""
unsigned_manifest=0
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(from_caller "$2"); shift 2 ;;
    --build) build=$(from_caller "$2"); shift 2 ;;
    --sign-key) sign_key=$(from_caller "$2"); shift 2 ;;
    --floor-from) floor_from=$(from_caller "$2"); shift 2 ;;
    --unsigned-manifest) unsigned_manifest=1; shift ;;
    *) settings+=("$1"); shift ;;
  esac
done
cd "$root"
# Nothing in the checkout is written outside build/, and nothing the release did not make is removed.
for folder in "$out" "$build"; do
  case $folder/ in
    "$root"/build/?*) ;;
    "$root"/*) echo "release: $folder is in the checkout outside build/; choose a folder under build/ or outside it" >&2
               exit 2 ;;
  esac
done
case $out/ in
  "$build"/*) echo "release: --out $out is --build $build or inside it; give them folders of their own" >&2
              exit 2 ;;
esac
case $build/ in
  "$out"/*) echo "release: --build $build is inside --out $out; give them folders of their own" >&2
            exit 2 ;;
esac
if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
  echo "release: --out $out already exists and is not an empty folder; it is left as it is: give a new folder" >&2
  exit 2
fi
# The last value given for a setting, as CMake takes it.
setting() { printf '%s\n' "${settings[@]}" | sed -n "s/^-D$1\(:[A-Z]*\)\?=//p" | tail -n1; }
if [ -z "$(setting PATCH_RELEASE_KEYS)$(setting PATCH_PUBLIC_KEYS)$(setting PATCH_ROOT_KEYS)" ]; then
  if [ "$unsigned_manifest" = 0 ]; then
    echo "release: no keys: give -DPATCH_ROOT_KEYS=root1.pub;root2.pub (with -DPATCH_ROOT_THRESHOLD=N), or -DPATCH_RELEASE_KEYS=release.pub (with -DPATCH_REFRESH_KEYS=refresh.pub); without either the launcher would start whatever the server names (--unsigned-manifest allows that over HTTPS only)" >&2
    exit 2
  fi
  if [ "$(setting PATCH_SERVER_SCHEME)" != https ]; then
    echo "release: plain HTTP without keys is for local tests only; give -DPATCH_ROOT_KEYS or -DPATCH_RELEASE_KEYS, or -DPATCH_SERVER_SCHEME=https" >&2
    exit 2
  fi
fi
if [ -n "$sign_key" ] && [ ! -f "$sign_key" ]; then
  echo "release: --sign-key $sign_key: no such file" >&2
  exit 2
fi
if [ -n "$floor_from" ]; then
  if [ ! -f "$floor_from" ]; then
    echo "release: --floor-from $floor_from: no such file" >&2
    exit 2
  fi
  if [ -z "$(setting PATCH_RELEASE_KEYS)$(setting PATCH_PUBLIC_KEYS)$(setting PATCH_ROOT_KEYS)" ]; then
    echo "release: --floor-from needs the release (or root) keys to verify the list with" >&2
    exit 2
  fi
  if [ -n "$(setting PATCH_MIN_LIST_VERSION)$(setting PATCH_MIN_KEYSET_VERSION)" ]; then
    echo "release: --floor-from and -DPATCH_MIN_LIST_VERSION or -DPATCH_MIN_KEYSET_VERSION both set a floor; give one" >&2
    exit 2
  fi
fi
scripts/setup.sh
# Every time stamp in the set is the commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "release: not a git checkout; set SOURCE_DATE_EPOCH to the release's time (seconds since 1970)" >&2
    exit 2
  }
fi
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Launch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The publisher's build label names the set's files beside the version: "Launch-1.1.0-LABEL-windows.zip".
label=$(setting LAUNCH_BUILD_LABEL)
case $label in *[!A-Za-z0-9.+-]*)
  echo "release: -DLAUNCH_BUILD_LABEL=$label: letters, digits, '.', '-' and '+' only" >&2
  exit 2 ;;
esac
named=$version${label:+-$label}
product=$(printf '%s\n' "${settings[@]}" | sed -n 's/^-DLAUNCH_PRODUCT_NAME=//p' | tail -n1)
product=${product:-Launch}
jobs=$(nproc)

# Every command's output is kept, and shown with the command when it fails; each step is named
# when it starts and timed when it ends.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
. scripts/progress.sh
if [ -z "$floor_from" ] && [ -n "$(setting PATCH_RELEASE_KEYS)$(setting PATCH_PUBLIC_KEYS)$(setting PATCH_ROOT_KEYS)" ] &&
   [ -z "$(setting PATCH_MIN_LIST_VERSION)" ]; then
  echo "release: warning: no --floor-from LIST: unless this is the first release, give the live list, so that a new install never accepts a release older than the live one (nor a key set older than its key set)" >&2
fi
# The floor from the live list: verified with this release's own keys, by this release's patchlist.
if [ -n "$floor_from" ]; then
  step "patchlist for the floor from $floor_from"
  run cmake --fresh -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCH_BUILD_TESTS=OFF \
    $(printf '%s\n' "${settings[@]}" | grep -v '^-DCODE_SIGNING_' || true)
  run cmake --build "$build/linux" -j "$jobs" --target patchlist
  # Key paths as CMake takes them: relative ones from the source tree.
  key_options() { # OPTION 'KEY;KEY...'
    local key
    IFS=';' read -ra keys <<<"$2"
    for key in "${keys[@]}"; do [ -n "$key" ] && printf '%s\n%s\n' "$1" "$(realpath -m "$key")"; done
  }
  if [ -n "$(setting PATCH_ROOT_KEYS)" ]; then
    mapfile -t verify < <(key_options --root-pub "$(setting PATCH_ROOT_KEYS)")
    verify+=(--root-threshold "$(setting PATCH_ROOT_THRESHOLD | grep . || echo 1)")
  else
    mapfile -t verify < <(key_options --pub "$(setting PATCH_RELEASE_KEYS);$(setting PATCH_PUBLIC_KEYS)"
                          key_options --refresh-pub "$(setting PATCH_REFRESH_KEYS)")
    verify+=(--threshold "$(setting PATCH_RELEASE_THRESHOLD | grep . || echo 1)")
  fi
  status=0
  "$build/linux/PatchSystem/patchlist" verify "$floor_from" "${verify[@]}" --channel "$(setting PATCH_CHANNEL)" \
    >"$log" 2>&1 || status=$?
  # An expired freshness (6) still carries the release keys' word for its release version.
  if [ "$status" != 0 ] && [ "$status" != 6 ]; then
    cat "$log" >&2
    echo "release: --floor-from $floor_from: not a list this release's keys accept (patchlist verify: exit $status)" >&2
    exit 1
  fi
  floor=$("$build/linux/PatchSystem/patchlist" show "$floor_from" --json |
          python3 -c 'import json, sys; print(json.load(sys.stdin)["trailer"]["release"])')
  echo "--- floor: release $floor, from $floor_from"
  settings+=("-DPATCH_MIN_LIST_VERSION=$floor")
  if [ -n "$(setting PATCH_ROOT_KEYS)" ]; then
    keyset_floor=$("$build/linux/PatchSystem/patchlist" show "$floor_from" --json |
                   python3 -c 'import json, sys; print(json.load(sys.stdin)["key_set"]["version"])')
    echo "--- floor: key set $keyset_floor, from $floor_from"
    settings+=("-DPATCH_MIN_KEYSET_VERSION=$keyset_floor")
  fi
fi
# A fresh configure for each build: no setting left out of this run keeps an earlier run's value.
linux_settings=()
for s in "${settings[@]}"; do case $s in -DCODE_SIGNING_*) ;; *) linux_settings+=("$s") ;; esac; done
step "configuring the Windows and Linux builds"
run cmake --fresh -S . -B "$build/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCH_BUILD_TESTS=OFF "${settings[@]}"
run cmake --fresh -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCH_BUILD_TESTS=OFF \
  "${linux_settings[@]}"

# The settings the programs were built with, as the configured cache holds them: printed now, and
# kept in the set as BUILDINFO (which SHA256SUMS covers). Files are named by their SHA-256, keys
# carried whole with their key id (the SHA-256 of the public key's DER form), never a path, so the
# same settings give the same bytes on any machine.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/$2/CMakeCache.txt"; }
signing=$( [ -n "$(cached CODE_SIGNING_PFX windows)" ] && echo yes || echo no)
# What each build writes beside its programs (cmake/buildinfo.py), from the same cache: printed
# now without the programs' SHA-256, which the builds add.
cached_settings=()
for name in PATCH_SERVER_HOST PATCH_SERVER_SCHEME PATCH_SERVER_PORT PATCH_SERVER_CA PATCH_CHANNEL PATCH_RELEASE_KEYS \
            PATCH_PUBLIC_KEYS PATCH_RELEASE_THRESHOLD PATCH_REFRESH_KEYS PATCH_ROOT_KEYS PATCH_ROOT_THRESHOLD \
            PATCH_MIN_LIST_VERSION PATCH_MIN_KEYSET_VERSION PATCH_LOG_KEY PATCH_WITNESS_KEYS PATCH_WITNESS_THRESHOLD \
            PATCH_MANIFEST_MAX_BYTES PATCH_LIST_DEADLINE_SECONDS PATCH_LOG_DEADLINE_SECONDS PATCH_DOWNLOAD_FLOOR \
            LAUNCH_PRODUCT_NAME LAUNCH_PUBLISHER LAUNCH_ICON LAUNCH_BUILD_LABEL; do
  cached_settings+=("$name=$(cached "$name" linux | tr ';' '|')")
done
python3 cmake/buildinfo.py --out "$log.info" --base "$root" LAUNCH_VERSION="$version" "${cached_settings[@]}"
commit=$(scripts/source-commit.sh)
case $commit in
  *-modified) echo "release: warning: the checkout has changes that are not committed: BUILDINFO names the commit $commit, and no other checkout builds these bytes" >&2 ;;
esac
echo "--- building $version ($commit) with:"
grep -v '^#' "$log.info" | sed 's/^/    /'
rm -f "$log.info"
[ "$signing" = yes ] || echo "release: no -DCODE_SIGNING_PFX: the programs and the installer are not code-signed" >&2

step "Windows programs and installer ($version)"
run cmake --build "$build/windows" -j "$jobs" --target Launch patchlist installer buildinfo
step "Linux programs"
run cmake --build "$build/linux" -j "$jobs" --target Launch patchlist buildinfo
step "the release set"

# The set is assembled beside --out and renamed into place once complete.
final=$out
mkdir -p "$(dirname "$final")"
partial=$(mktemp -d "$(dirname "$final")/.$(basename "$final").partial-XXXXXX")
out=$partial
stage=$(mktemp -d)
trap 'rm -rf "$stage" "$log" ${partial:+"$partial"}' EXIT
cp "$build/windows/LaunchSetup.exe" "$out/LaunchSetup-$named.exe"

windows=Launch-$named-windows
linux=launch-$named-linux-x86_64
staged() { # BUILD FOLDER PROGRAMS...: the stripped programs in programs/FOLDER, their debug files in debug/FOLDER
  local from=$1/PatchSystem/stripped folder=$2
  shift 2
  mkdir -p "$stage/programs/$folder" "$stage/debug/$folder"
  for program; do
    cp "$from/$program" "$stage/programs/$folder/"
    cp "$from/$program.debug" "$stage/debug/$folder/"
  done
}
staged "$build/windows" "$windows" Launch.exe patchlist.exe
staged "$build/linux" "$linux" Launch patchlist
sed -e "s|@LAUNCH_PRODUCT_NAME@|$product|" -e "s|@LAUNCH_DESKTOP_EXEC@|/opt/$linux/Launch|" \
  installer/qx-launcher.desktop.in >"$stage/programs/$linux/qx-launcher.desktop"
desktop-file-validate "$stage/programs/$linux/qx-launcher.desktop"
install -m 755 installer/install.sh "$stage/programs/$linux/install.sh" # the per-player install and its removal

# Deterministic archives: fixed times, sorted names, no owners, no extra attributes.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zipped() { # FROM FOLDER ARCHIVE
  (cd "$1" && find "$2" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -D "$3" -@)
}
# gzip at its usual level: -9 takes three times the CPU for archives 0.4% smaller.
tarred() { # FROM FOLDER ARCHIVE
  (cd "$1" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$2" | gzip -n >"$3")
}
zipped "$stage/programs" "$windows" "$out/$windows.zip"
zipped "$stage/debug" "$windows" "$out/$windows-debug.zip"
tarred "$stage/programs" "$linux" "$out/$linux.tar.gz"
tarred "$stage/debug" "$linux" "$out/$linux-debug.tar.gz"
# BUILDINFO: the commit and the time stamp, the settings as both builds wrote them (the same but
# for their programs), every shipped program's SHA-256, and whether the set is code-signed.
{
  echo "commit $commit"
  echo "source_date_epoch $SOURCE_DATE_EPOCH"
  grep -v '^file ' "$build/linux/PatchSystem/BUILDINFO"
  grep '^file ' "$build/windows/PatchSystem/BUILDINFO"
  grep '^file ' "$build/linux/PatchSystem/BUILDINFO"
  echo "code signing $signing"
} >"$out/BUILDINFO"
if ! diff <(grep -v '^file ' "$build/linux/PatchSystem/BUILDINFO") \
          <(grep -v '^file ' "$build/windows/PatchSystem/BUILDINFO") >"$log"; then
  cat "$log" >&2
  echo "release: the two builds were configured with different settings" >&2
  exit 1
fi
(cd "$out" && sha256sum -- * >SHA256SUMS)
if [ -n "$sign_key" ]; then
  # The publisher's detached signature of the checksums: openssl dgst -sha256 -verify checks it.
  "$build/linux/PatchSystem/patchlist" sign "$out/SHA256SUMS" --key "$sign_key" --signature-only
fi
chmod 755 "$out"
if [ -e "$final" ]; then
  rmdir "$final" 2>/dev/null || {
    echo "release: $final was filled while the release was built; the set stays in $partial" >&2
    partial=""
    exit 1
  }
fi
mv -T "$partial" "$final"
partial=""
out=$final
echo "--- release set in $out"
(cd "$out" && ls -l && cat SHA256SUMS)
