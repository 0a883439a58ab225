#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs one of them.
#   tools/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   tools/fuzz.sh list
# TARGET is endpoint, ipaddress, commandline, versionfile, escapes, capture, answersfile,
# cliargs, values or serialsettings; SECONDS defaults to 60.
# The growing corpus is kept in build-fuzz/corpus/TARGET (seeded from fuzz/corpus/TARGET,
# which stays small and hand-picked); a crashing input lands in build-fuzz/artifacts/TARGET.
# Replay one with: build-fuzz/fuzz/fuzz_TARGET build-fuzz/artifacts/TARGET/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(endpoint ipaddress commandline versionfile escapes capture answersfile cliargs values
    serialsettings)

target=${1:-}
if [[ -z $target || $target == list ]]; then
    echo "targets: ${targets[*]}"
    [[ -n $target ]] && exit 0
    echo "usage: tools/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
    exit 2
fi
if [[ " ${targets[*]} " != *" $target "* ]]; then
    echo "unknown target: $target (${targets[*]})" >&2
    exit 2
fi
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

tools/deps.sh fuzz # clang and its sanitizer and libFuzzer runtimes
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DTANDREL_BUILD_FUZZ=ON \
    -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "fuzz_$target"

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
[[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec nice -n 10 "$build/fuzz/fuzz_$target" "${options[@]}" "$@" "$corpus" "fuzz/corpus/$target"
