#!/bin/bash
# Installs what the builds and tests need on Debian 12, where it is missing. Uses sudo when not root.
set -euo pipefail
packages=(
  cmake g++ make googletest libbenchmark-dev python3 bc time      # native build, tests, benchmarks
  ccache                                                           # the compiler cache every build shares
  libcurl4-openssl-dev                                             # the POSIX transfer backend
  libmicrohttpd-dev pkg-config                                     # the witness's HTTP server
  libssl-dev openssl                                               # signatures (libcrypto), test keys
  clang libclang-rt-14-dev                                         # the fuzzer
  g++-mingw-w64-x86-64-posix mingw-w64-tools                       # the Windows cross build
  wine wine64 xvfb fonts-noto-cjk                                  # running it under Wine
  nginx-light                                                      # the end-to-end patch server
  nsis osslsigncode zip desktop-file-utils unzip                   # the installer, signing, release set
  locales                                                          # Korean and German systems under Wine
  golang-go golang-golang-x-mod-dev                                # the release log checked by other code
  softhsm2 opensc p11-kit-modules                                  # signing keys in a PKCS #11 token, tried on SoftHSM2
  strace                                                           # that every commit syncs its folder
)
# The system languages that the installer's pages are tested in: Wine takes the display language
# from the Unix locale, which must exist.
locales=(ko_KR de_DE)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
for l in "${locales[@]}"; do
  locale -a | grep -qx "$l.utf8" || $sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"
done
