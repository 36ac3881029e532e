#!/bin/bash
# Installs what the builds and tests need on Debian 12, where it is missing. Uses sudo when not root.
set -euo pipefail
packages=(
  cmake g++ make googletest libbenchmark-dev python3 bc time      # native build, tests, benchmarks
  libcurl4-openssl-dev                                             # the POSIX transfer backend
  libssl-dev openssl                                               # signatures (libcrypto), test keys
  clang libclang-rt-14-dev                                         # the fuzzer
  g++-mingw-w64-x86-64-posix mingw-w64-tools                       # the Windows cross build
  wine wine64 xvfb fonts-noto-cjk                                  # running it under Wine
  nginx-light                                                      # the end-to-end patch server
  nsis osslsigncode zip desktop-file-utils                         # the installer, signing, release set
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
