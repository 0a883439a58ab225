#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when missing.
# Usage: tools/deps.sh run|package|test|fuzz|bench
set -euo pipefail

# libqcustomplot-dev: the Plot dock's library (for Qt 5 and Qt 6 alike).
packages=(build-essential cmake pkg-config qtbase5-dev libqt5serialport5-dev libboost-stacktrace-dev
    libqcustomplot-dev)
# dpkg-dev (dpkg-shlibdeps) and file: the package's Depends, worked out from the program's libraries.
package_tools=(dpkg-dev file)
case "${1:-run}" in
run) ;;
package) packages+=("${package_tools[@]}") ;;
# unshare and ip: the broadcast test's own network namespace; socat and ncat: benchmarks' references;
# desktop-file-utils, appstream and man-db: the package check validates the menu entry and the
# metainfo and renders the page.
test) packages+=(util-linux iproute2 socat ncat clang-format "${package_tools[@]}" desktop-file-utils appstream man-db) ;;
fuzz) packages+=(clang libclang-rt-14-dev libfuzzer-14-dev) ;;
# The benchmarks' references: socat and ncat; the plotting libraries the plot was chosen among;
# xvfb for start-up under an X server.
bench) packages+=(socat ncat libqt5charts5-dev libqwt-qt5-dev xvfb) ;;
*) echo "usage: tools/deps.sh run|package|test|fuzz|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
