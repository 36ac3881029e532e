#!/bin/bash
# Builds the release set into one folder, with SHA-256 checksums:
#   LaunchSetup-VERSION.exe                     the Windows installer
#   Launch-VERSION-windows.zip                  the bare Windows programs (Launch.exe, patchlist.exe)
#   launch-VERSION-linux-x86_64.tar.gz          Launch and patchlist for Linux, and a .desktop file
#                                               that registers x-scheme-handler/qx-launcher
#   SHA256SUMS
# The same commit and settings give the same bytes, wherever and whenever it is built.
# usage: scripts/release.sh [--out DIR] [--build DIR] [CMAKE SETTINGS...]
#   e.g. scripts/release.sh -DPATCH_SERVER_HOST=patch.example.com -DPATCH_PUBLIC_KEYS=$HOME/keys/release.pub \
#          -DCODE_SIGNING_PFX=$HOME/keys/codesign.pfx      (password in CODE_SIGNING_PASSWORD)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build/release-set
build=$root/build/release
settings=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    *) settings+=("$1"); shift ;;
  esac
done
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
product=$(printf '%s\n' "${settings[@]}" | sed -n 's/^-DLAUNCH_PRODUCT_NAME=//p' | tail -n1)
product=${product:-Launch}
jobs=$(nproc)

echo "--- Windows programs and installer ($version)"
cmake -S . -B "$build/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCH_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
cmake --build "$build/windows" -j "$jobs" --target Launch patchlist installer >/dev/null
echo "--- Linux programs"
linux_settings=()
for s in "${settings[@]}"; do case $s in -DCODE_SIGNING_*) ;; *) linux_settings+=("$s") ;; esac; done
cmake -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=Release -DLAUNCH_BUILD_TESTS=OFF "${linux_settings[@]}" >/dev/null
cmake --build "$build/linux" -j "$jobs" --target Launch patchlist >/dev/null

rm -rf "$out"
mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/windows/LaunchSetup.exe" "$out/LaunchSetup-$version.exe"

windows=Launch-$version-windows
mkdir "$stage/$windows"
cp "$build/windows/PatchSystem/Launch.exe" "$build/windows/PatchSystem/patchlist.exe" "$stage/$windows/"
linux=launch-$version-linux-x86_64
mkdir "$stage/$linux"
cp "$build/linux/PatchSystem/Launch" "$build/linux/PatchSystem/patchlist" "$stage/$linux/"
sed -e "s|@LAUNCH_PRODUCT_NAME@|$product|" -e "s|@LAUNCH_DESKTOP_EXEC@|/opt/$linux/Launch|" \
  installer/qx-launcher.desktop.in >"$stage/$linux/qx-launcher.desktop"
desktop-file-validate "$stage/$linux/qx-launcher.desktop"

# Deterministic archives: fixed times, sorted names, no owners, no extra attributes.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$stage" && find "$windows" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -D "$out/$windows.zip" -@)
(cd "$stage" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --format=gnu -cf - "$linux" | gzip -n -9 >"$out/$linux.tar.gz")
(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "--- release set in $out"
(cd "$out" && ls -l && cat SHA256SUMS)
