#!/usr/bin/env bash
# Counts with callgrind the instructions of the open editor's refreshes, as vorlen-editor-bench drives them: one run of
# each variant at 1x scale, one iteration (30 refreshes, each a timer tick and the painting of what it invalidated,
# the audio between them not counted), after the editor opened and painted once. The counts repeat run for run to
# within a few instructions, so that two commits compare on any machine however loaded.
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

refreshes=30
printf '%-28s %14s\n' variant "per refresh"
for variant in audio_stopped audio_running whole_window_every_refresh; do
    # A minimum time of 0 makes the run a single iteration.
    xvfb-run -a valgrind --tool=callgrind --toggle-collect='*displayFrame*' --callgrind-out-file="$work/$variant.out" \
        "$bench" --benchmark_filter="^editorSecond/$variant/1\$" --benchmark_min_time=0 > "$work/$variant.log" 2>&1 ||
        { cat "$work/$variant.log" >&2; exit 1; }
    total="$(awk '/^totals:/ { print $2 }' "$work/$variant.out")"
    printf '%-28s %14s\n' "$variant" "$(( (total + refreshes / 2) / refreshes ))"
done
