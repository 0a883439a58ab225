#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo) and runs them; all traffic stays on 127.0.0.1.
#   tools/bench.sh                  all of them (about 8 minutes)
#   tools/bench.sh receive idle     only those named: receive, idle, startup, disconnect, latency,
#                                   flood, shortlines, answers, lines, pipe, interrupt, plot,
#                                   plotlibs
# The build directory is build, or $TANDREL_BENCH_DIR. The receive benchmark runs socat in the
# same run as its reference (apt-get install socat), the pipe benchmark of tandrel-cli ncat
# (apt-get install ncat); start-up is measured offscreen and, where
# xvfb-run exists, under an X server too. docs/performance.md records the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TANDREL_BENCH_DIR:-build}

names=("$@")
((${#names[@]})) || names=(receive idle startup disconnect latency flood shortlines answers lines pipe interrupt plot plotlibs)
targets=()
for n in "${names[@]}"; do
    case $n in
    receive | idle | startup | disconnect | flood) targets+=("bench_$n") ;;
    latency) targets+=(bench_gui_latency) ;;
    shortlines) targets+=(bench_short_lines) ;;
    answers) targets+=(bench_answers_load) ;;
    lines) targets+=(bench_stream_lines) ;;
    pipe) targets+=(bench_cli_pipe) ;;
    interrupt) targets+=(bench_cli_interrupt) ;;
    plot) targets+=(bench_plot) ;;
    # The plotting libraries side by side (it needs them all: tools/deps.sh bench).
    plotlibs) targets+=(bench_plot_libraries) ;;
    *) echo "unknown benchmark: $n (receive, idle, startup, disconnect, latency, flood, shortlines, answers, lines, pipe, interrupt, plot, plotlibs)" >&2; exit 2 ;;
    esac
done

tools/deps.sh bench
cmake -S . -B "$dir" -DTANDREL_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j2 --target "${targets[@]}"
command -v socat >/dev/null || echo "note: socat not found; the receive benchmark runs without its reference"
command -v ncat >/dev/null || echo "note: ncat not found; the pipe benchmark needs it (apt-get install ncat)"

# The window's own diagnostic lines (Connect's mode, eol and endpoints, the engine's
# [tessary] lines and their on_finished: echoes) are not results; they are dropped from the output.
results() { grep -v -E '^(mode:|eol:|on_finished:|\[tessary\]|[0-9.]+:[0-9]+$|None$|hello$)' || true; }

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for t in "${targets[@]}"; do
    echo "=== $t ==="
    "$dir/bench/$t" 2>/dev/null | results || status=1
    if [[ $t == bench_startup ]] && command -v xvfb-run >/dev/null; then
        echo "=== $t under xvfb-run (xcb) ==="
        env -u QT_QPA_PLATFORM xvfb-run -a "$dir/bench/$t" 2>/dev/null | results || status=1
    fi
done
exit $status
