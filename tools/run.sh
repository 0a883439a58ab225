#!/usr/bin/env bash
# Builds Tandrel and starts it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake -S . -B build -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target tandrel
exec build/app/tandrel "$@"
