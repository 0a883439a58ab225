#!/usr/bin/env bash
# Builds Tandrel and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
export QT_QPA_PLATFORM=offscreen

run_suite() { # build-dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$(nproc)"
    ctest --test-dir "$dir" --output-on-failure -j2
}

run_suite build
