#!/usr/bin/env bash
# Checks that the sources are formatted, builds Tandrel and runs the whole test suite three
# ways: a normal build, AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer;
# then builds the Debian package once and checks it.
#   tools/test.sh           all five
#   tools/test.sh normal    only the normal build (also: format, asan, tsan, package; several
#                           may be given)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/deps.sh test
export QT_QPA_PLATFORM=offscreen

variants=("$@")
((${#variants[@]})) || variants=(format normal asan tsan package)

run_suite() { # build-dir, extra cmake arguments...
    local dir=$1
    shift
    echo "=== $dir ==="
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$(nproc)"
    ${CTEST_WRAPPER:-} ctest --test-dir "$dir" --output-on-failure -j2 | tee "$dir/ctest.log"
    # "100% tests passed, 0 tests failed out of N": a failed run has already ended the script.
    local ran
    ran=$(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$dir/ctest.log" | tail -n 1)
    passed=$((passed + ${ran:-0}))
}
passed=0

for v in "${variants[@]}"; do
    case $v in
    format)
        echo "=== format ==="
        tools/format.sh --check ;;
    normal) run_suite build ;;
    asan)
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
        LSAN_OPTIONS="suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            run_suite build-asan -DTANDREL_SANITIZE=address -DTANDREL_BUILD_BENCH=OFF ;;
    tsan)
        # Qt comes uninstrumented: what it allocates and frees itself (queued events and their
        # arguments) is left out of race detection; our own code's accesses are all checked.
        # ThreadSanitizer needs its fixed memory layout: address randomisation is turned off
        # for the test processes where the platform allows it.
        wrapper=""
        setarch "$(uname -m)" -R true 2>/dev/null && wrapper="setarch $(uname -m) -R"
        CTEST_WRAPPER=$wrapper \
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tools/sanitizers/tsan.supp:print_suppressions=0" \
            run_suite build-tsan -DTANDREL_SANITIZE=thread -DTANDREL_BUILD_BENCH=OFF ;;
    package)
        echo "=== package ==="
        deb=$(tools/package.sh)
        version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
        tools/check_package.sh "$deb" "$version" ;;
    *) echo "unknown variant: $v (format, normal, asan, tsan, package)" >&2; exit 2 ;;
    esac
done

# All test runs of all builds, for whoever reads only the last line.
echo "tests: $passed passed, 0 failed"
