#!/usr/bin/env bash
# Counts with callgrind the instructions the built bundle costs a host, so that commits compare on any machine,
# however loaded. Every figure is the process calls that start from 1 s to 3 s into a render through vorlen-host
# (the bundle loaded through its VST3 factory, JUCE's VST3 wrapper included, the render loop around it not),
# after 1 s of warm-up that runs uninstrumented:
#
#   - per algorithm code (the aligned dry signal, 255, and all 16 codes ALGORITHM takes, 2, 3, 4 and 7 among them,
#     which play their successors), 48 kHz stereo, 128-sample blocks, the host's built-in loop, the transport
#     playing at 120 BPM: instructions per stereo frame and the heaviest call, at default settings, with motion on
#     at full depth, and with motion and VARs 0.8/0.3/0.7/0.2. The Sample Imprint codes (12 to 15) load a struck
#     chord as their reference first, which also sets Sample Imprint's starting VARs;
#   - Spectral Freeze (11) at 384 kHz with a four-tone chord, VAR A 1, VAR B 0, VAR C 1 and VAR D 1, in 128- and
#     32-sample blocks: the median, the 99.9th percentile and the heaviest call, and where the heaviest starts.
#
# A call's count repeats to within a few instructions (where the C library's copies meet memory differently) on
# every run of the same build on processors that run the same copies of the hot loops (the header says whether the
# x86-64-v3 copies or the baseline ones ran). The heaviest call can be looked
# at alone: render with --count S:S2 around its start (sample / rate) under callgrind and read the profile with
# callgrind_annotate --inclusive=yes.
#
#   bench/instructions.sh [--build DIR] [-j JOBS] [--codes "0 11 12"] [--set PARAM=VALUE]...
#
# --codes limits the per-code table (and leaves out the 384 kHz runs unless 11 is among them); --set adds a setting
# to every render (after the case's own), MOTION TARGET say. A whole run takes a few minutes with 3 jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
jobs=3
codes="255 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        -j) jobs="$2"; shift 2 ;;
        --codes) codes="$2"; shift 2 ;;
        --set) extra+=(--set "$2"); shift 2 ;;
        *) echo "usage: bench/instructions.sh [--build DIR] [-j JOBS] [--codes \"CODES\"] [--set PARAM=VALUE]..." >&2
           exit 2 ;;
    esac
done

host="$build/bin/vorlen-host"
bundle="$build/Vorlen_artefacts/Release/VST3/Vorlen.vst3"
command -v valgrind > /dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)" >&2; exit 2; }
[ -x "$host" ] && [ -d "$bundle" ] || { echo "build vorlen-host and the bundle in $build first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The inputs, as 32-bit float WAV files written by Python's standard library: the chord at 384 kHz (the four
# sinusoids with slight noise that the Spectral Freeze engine benchmark uses) and the imprint slots' reference
# (the struck chord the slot benchmark analyses).
python3 - "$work" <<'EOF'
import math, struct, sys
work = sys.argv[1]

def write_float_wav(path, rate, frames):
    data = b''.join(struct.pack('<ff', left, right) for left, right in frames)
    fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data)

def chord(rate, seconds):
    hz = (220.0, 331.0, 547.0, 1201.0)
    state = 987654321
    def noise():
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return 1.0e-4 * ((state >> 8) / 8388608.0 - 1.0)
    for n in range(int(seconds * rate)):
        left, right = noise(), noise()
        for t in range(4):
            phase = 2.0 * math.pi * hz[t] * n / rate
            left += 0.2 * math.sin(phase + t)
            right += 0.2 * math.sin(1.01 * phase + 2.0 * t)
        yield left, right

def struck_chord(rate, seconds):
    for i in range(int(seconds * rate)):
        t = i / rate
        strike = math.exp(-12.0 * math.fmod(t, 0.25))
        value = 0.25 * strike * (math.sin(2 * math.pi * 220.0 * t) + 0.6 * math.sin(2 * math.pi * 277.2 * t)
                                 + 0.4 * math.sin(2 * math.pi * 329.6 * t))
        yield value, value * 0.9

write_float_wav(f"{work}/chord-384k.wav", 384000, chord(384000, 3.0))
write_float_wav(f"{work}/reference.wav", 48000, struck_chord(48000, 2.0))
EOF

algorithm() { python3 -c "print($1 / 255)"; }

# Renders once under callgrind and writes one line per counted call, "INSTRUCTIONS START_SAMPLE", to
# $work/$1.calls, and $work/$1.v3 if any x86-64-v3 copy ran; the rest of the arguments go to the render.
count() {
    local name="$1"
    shift
    valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no --combine-dumps=yes --dump-line=no \
        --callgrind-out-file=/dev/fd/3 \
        "$host" render "$bundle" --out "$work/$name.wav" "$@" --count 1:3 --count-each-call \
        3>&1 > "$work/$name.summary" 2> "$work/$name.log" |
        awk -v v3="$work/$name.v3" '/^desc: Trigger: Client Request: call at / { at = $NF }
             /^totals:/ { if (at != "") print $2, at; at = "" }
             /^c?fn=.*arch_x86_64_v3/ { if (! seen++) print "" > v3 }' > "$work/$name.calls.part"
    mv "$work/$name.calls.part" "$work/$name.calls"
}

variants=(default motion motion+vars)
settings_for() {
    case "$1" in
        default) ;;
        motion) echo "--set|MOTION ENABLED=1|--set|MOTION DEPTH=1" ;;
        motion+vars) echo "--set|MOTION ENABLED=1|--set|MOTION DEPTH=1|--set|VAR A=0.8|--set|VAR B=0.3|--set|VAR C=0.7|--set|VAR D=0.2" ;;
    esac
}

start_job() {
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    count "$@" &
}

for code in $codes; do
    reference=()
    if [ "$code" -ge 12 ] && [ "$code" -le 15 ]; then reference=(--reference "$work/reference.wav"); fi
    for variant in "${variants[@]}"; do
        IFS='|' read -ra case_settings <<< "$(settings_for "$variant")"
        start_job "$code.$variant" --block 128 --playing --bpm 120 "${reference[@]}" \
            --set "ALGORITHM=$(algorithm "$code")" "${case_settings[@]}" "${extra[@]}"
    done
done
freeze=(--in "$work/chord-384k.wav" --set "ALGORITHM=$(algorithm 11)" --set "VAR A=1" --set "VAR B=0" --set "VAR C=1"
        --set "VAR D=1" "${extra[@]}")
if [[ " $codes " == *" 11 "* ]]; then
    for block in 128 32; do start_job "freeze384.$block" --block "$block" "${freeze[@]}"; done
fi
wait

failed=0
for log in "$work"/*.log; do
    name="$(basename "$log" .log)"
    if [ ! -f "$work/$name.calls" ] || [ ! -s "$work/$name.calls" ]; then
        echo "$name: no count ($(grep -v '^==' "$log" | tail -1))" >&2
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
for summary in "$work"/1[2-5].*.summary; do
    [ -f "$summary" ] || continue
    grep -q 'reference reference.wav loaded' "$summary" || { echo "$summary: the reference was refused" >&2; exit 1; }
done

# "CALLS SUM MEDIAN P999 MAX MAX_AT" of a run's calls.
stats() {
    sort -n "$work/$1.calls" | awk '{ v[NR] = $1; at[NR] = $2; sum += $1 }
        END { p = int(NR * 0.999 + 0.999); print NR, sum, v[int((NR + 1) / 2)], v[p], v[NR], at[NR] }'
}

copies=baseline
if compgen -G "$work/*.v3" > /dev/null; then copies=x86-64-v3; fi

echo "Instructions through vorlen-host's VST3 hosting, callgrind, process calls from 1 s to 3 s; $copies copies"
[ ${#extra[@]} -eq 0 ] || echo "with ${extra[*]}"
echo
echo "48 kHz stereo, 128-sample blocks, the built-in loop: per stereo frame, and the heaviest call in instructions"
printf '%-5s %-28s %9s %9s %12s   %9s %9s %12s\n' code algorithm default motion motion+VARs default motion motion+VARs
names=()
for code in $codes; do names+=(ALGORITHM "$(algorithm "$code")"); done
mapfile -t texts < <("$host" text "$bundle" "${names[@]}")
i=0
for code in $codes; do
    name="${texts[$i]}"
    [ "$code" -ne 255 ] || name="aligned dry signal"
    perFrame=()
    heaviest=()
    for variant in "${variants[@]}"; do
        read -r calls sum _ _ max _ <<< "$(stats "$code.$variant")"
        perFrame+=("$(( (sum + calls * 64) / (calls * 128) ))")
        heaviest+=("$max")
    done
    printf '%-5s %-28s %9s %9s %12s   %9s %9s %12s\n' "$code" "$name" "${perFrame[@]}" "${heaviest[@]}"
    i=$((i + 1))
done

if [[ " $codes " == *" 11 "* ]]; then
    echo
    echo "Spectral Freeze at 384 kHz, four-tone chord, VAR A 1, VAR B 0, VAR C 1, VAR D 1: instructions per call"
    printf '%-6s %6s %9s %9s %9s %13s %10s\n' block calls median p99.9 heaviest "heaviest at" "per frame"
    for block in 128 32; do
        read -r calls sum median p999 max at <<< "$(stats "freeze384.$block")"
        printf '%-6s %6s %9s %9s %9s %13s %10s\n' "$block" "$calls" "$median" "$p999" "$max" "$at" \
            "$(( (sum + calls * block / 2) / (calls * block) ))"
    done
fi
