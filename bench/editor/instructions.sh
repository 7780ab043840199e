#!/usr/bin/env bash
# Counts with callgrind the instructions of the open editor's refreshes, as vorlen-editor-bench drives them: one run of
# each variant at 1x scale, one iteration (30 refreshes, each a timer tick and the painting of what it invalidated,
# the audio between them not counted), after the editor opened and painted once. The counts repeat run for run to
# within a few instructions, so that two commits compare on any machine however loaded.
#
# Then the whole process with a window on the display: a bare JUCE window (a 30 Hz timer and a tooltip window) and
# the editor with the audio stopped and running, every thread's instructions over the same ticks of the message loop
# (the audio excepted), per tick and per second at 30 Hz. The editor's extra over the bare window becomes a share of
# one core at this CPU's own rate: the instructions callgrind counts in the refreshes with the audio stopped (the
# idle editor's own code, the same at every tick), divided by the CPU time Google Benchmark measures for the same
# refreshes outside valgrind (the median of five runs).
#
#   bench/editor/instructions.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
bench="$build/vorlen-editor-bench"
command -v valgrind > /dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)" >&2; exit 2; }
[ -x "$bench" ] || { echo "build vorlen-editor-bench in $build first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The screen is taller than the window, so that the pointer rests below it.
display_args=(-a -s "-screen 0 1280x1024x24")
refreshes=30
total_of() { awk '/^totals:/ { print $2 }' "$1"; }

printf '%-28s %14s\n' variant "per refresh"
for variant in audio_stopped audio_running whole_window_every_refresh; do
    # A minimum time of 0 makes the run a single iteration.
    xvfb-run "${display_args[@]}" valgrind --tool=callgrind --toggle-collect='*displayFrame*' \
        --callgrind-out-file="$work/$variant.out" \
        "$bench" --benchmark_filter="^editorSecond/$variant/1\$" --benchmark_min_time=0 > "$work/$variant.log" 2>&1 ||
        { cat "$work/$variant.log" >&2; exit 1; }
    total="$(total_of "$work/$variant.out")"
    printf '%-28s %14s\n' "$variant" "$(( (total + refreshes / 2) / refreshes ))"
done

# This CPU's instruction rate over the same refreshes, timed outside valgrind.
xvfb-run "${display_args[@]}" "$bench" --benchmark_filter='^editorSecond/audio_stopped/1$' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
    > "$work/rate.csv" 2> "$work/rate.log" || { cat "$work/rate.log" >&2; exit 1; }
# The CSV's columns: name, iterations, real_time, cpu_time, time_unit (ms), ...
cpu_ms="$(awk -F, '$1 ~ /_median"?$/ { print $4 }' "$work/rate.csv")"
[ -n "$cpu_ms" ] || { echo "no median in the timed run" >&2; cat "$work/rate.csv" >&2; exit 1; }
rate="$(awk -v instructions="$(total_of "$work/audio_stopped.out")" -v ms="$cpu_ms" \
    'BEGIN { printf "%.0f", instructions / (ms / 1000) }')"

echo
printf '%-24s %12s %14s %14s %10s\n' window "per tick" "per second" "over bare" "of a core"
bare_per_second=""
for variant in bare_window editor_audio_stopped editor_audio_running; do
    # Each iteration is 30 ticks and instruments itself; the benchmark's name gives the iterations.
    xvfb-run "${display_args[@]}" valgrind --tool=callgrind --instr-atstart=no \
        --callgrind-out-file="$work/$variant.out" \
        "$bench" --benchmark_filter="^windowSecond/$variant/" > "$work/$variant.log" 2>&1 ||
        { cat "$work/$variant.log" >&2; exit 1; }
    iterations="$(sed -n "s|^windowSecond/$variant/iterations:\([0-9]*\)/.*|\1|p" "$work/$variant.log")"
    [ -n "$iterations" ] || { cat "$work/$variant.log" >&2; exit 1; }
    ticks=$(( iterations * refreshes ))
    total="$(total_of "$work/$variant.out")"
    per_tick=$(( (total + ticks / 2) / ticks ))
    per_second=$(( per_tick * refreshes ))
    [ -n "$bare_per_second" ] || bare_per_second=$per_second
    extra=$(( per_second - bare_per_second ))
    printf '%-24s %12s %14s %14s %9s%%\n' "$variant" "$per_tick" "$per_second" "$extra" \
        "$(awk -v extra="$extra" -v rate="$rate" 'BEGIN { printf "%.3f", 100 * extra / rate }')"
done
echo
echo "a core: $rate instructions per second (the idle refreshes: callgrind's count over $cpu_ms ms of CPU time" \
    "per 30 refreshes, the median of five timed runs; load average $(cut -d' ' -f1-3 /proc/loadavg))"
