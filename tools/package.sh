#!/usr/bin/env bash
# Builds the Debian package of Tandrel in build-package/ (the program only: no tests, no
# benchmarks) and prints the package's path.
#   tools/package.sh && sudo apt install ./build-package/tandrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh package >&2
dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_BUILD_TESTS=OFF \
    -DTANDREL_BUILD_BENCH=OFF -DTANDREL_BUILD_FUZZ=OFF >&2
cmake --build "$dir" -j"$(nproc)" >&2
# A package left from another version would make the name below ambiguous.
rm -f "$dir"/tandrel_*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$(pwd)/$dir"/tandrel_*.deb
