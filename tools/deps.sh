#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when missing.
# Usage: tools/deps.sh run|test
set -euo pipefail

packages=(build-essential cmake pkg-config qtbase5-dev libboost-stacktrace-dev)
if [[ "${1:-run}" == test ]]; then
    packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev socat util-linux iproute2 procps)
fi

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
