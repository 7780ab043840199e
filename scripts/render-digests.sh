#!/usr/bin/env bash
# Renders every built slot through the bundle and vorlen-host and prints one SHA-256 per render, so that two builds
# can be compared render by render (diff the outputs of both). The set: the built-in loop and a noise file, at
# 44.1 and 96 kHz, mono and stereo, in blocks of 1, 17, 128 and 1024 samples; every render plays the transport,
# runs a motion shape, automates VAR A, DIVIDE and MIX, switches to another slot and back, and plays MIDI notes
# and pitch bend. Then single renders of what those leave at rest: the LFOs, the Legacy transitions, buffer sync,
# the degrade's jitter and slew, the filter and gate motion targets, EVOLVE, the performance field, the wet DC
# filter, bypass and two factory sounds.
#
#   scripts/render-digests.sh [BUILD_DIR] > digests.txt
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
host="$build/bin/vorlen-host"
bundle="$build/Vorlen_artefacts/Release/VST3/Vorlen.vst3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Noise files and the MIDI file, written by Python's standard library.
python3 - "$work" <<'EOF'
import random, struct, sys, wave
work = sys.argv[1]
for rate in (44100, 96000):
    for channels in (1, 2):
        rng = random.Random(rate * 10 + channels)
        frames = 3 * rate
        data = bytearray()
        for _ in range(frames * channels):
            data += struct.pack('<h', int(rng.uniform(-0.7, 0.7) * 32767))
        with wave.open(f"{work}/noise-{rate}-{channels}.wav", 'wb') as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(bytes(data))

# 480 ticks per quarter at 120 BPM: one tick is 1/960 s.
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
events = [(480, b'\x90\x3c\x64'), (1150, b'\xe0\x00\x50'), (1900, b'\x80\x3c\x00'),
          (2400, b'\x90\x43\x70'), (2600, b'\xe0\x00\x40'), (3300, b'\x80\x43\x00')]
track, last = bytearray(), 0
for tick, message in events:
    track += vlq(tick - last) + message
    last = tick
track += b'\x00\xff\x2f\x00'
with open(f"{work}/notes.mid", 'wb') as f:
    f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
    f.write(b'MTrk' + struct.pack('>I', len(track)) + track)
EOF

# name, algorithm code, the slot it switches to for a while, extra settings
slots=(
    "empty|255|0|"
    "buffer-adaptive|0|8|"
    "buffer-legacy|0|1|ENGINE BEHAVIOR=0"
    "temporal-repeat|1|0|"
    "clocked-repeat|9|10|"
    "digital-degrade|8|9|"
    "multi-grain|10|6|VAR A=1,VAR B=1,VAR C=1,VAR D=0.86"
    "read-head|6|5|"
    "period-synth|5|1|"
)

render() {
    local out="$work/out.wav"
    "$host" render "$bundle" --out "$out" "$@" > /dev/null
    sha256sum < "$out" | cut -c1-64
}

for entry in "${slots[@]}"; do
    IFS='|' read -r name code other extra <<< "$entry"
    settings=(--set "ALGORITHM=$(python3 -c "print($code / 255)")"
              --set "MOTION ENABLED=1" --set "MOTION SHAPE=$(python3 -c "print(5 / 255)")" --set "MOTION DEPTH=0.6"
              --automate "VAR A=0.7@1.0" --automate "DIVIDE=0.3@1.5" --automate "MIX=0.8@3.0"
              --automate "ALGORITHM=$(python3 -c "print($other / 255)")@2.0"
              --automate "ALGORITHM=$(python3 -c "print($code / 255)")@2.6"
              --midi "$work/notes.mid" --playing --bpm 120)
    if [ -n "$extra" ]; then
        IFS=',' read -ra pairs <<< "$extra"
        for pair in "${pairs[@]}"; do settings+=(--set "$pair"); done
    fi
    for rate in 44100 96000; do
        for channels in 1 2; do
            for block in 1 17 128 1024; do
                echo "$name loop $rate ${channels}ch block $block $(render --rate "$rate" --channels "$channels" --block "$block" "${settings[@]}")"
                echo "$name noise $rate ${channels}ch block $block $(render --in "$work/noise-$rate-$channels.wav" --block "$block" "${settings[@]}")"
            done
        done
    done
done

extras=(
    "--set|DIVIDE LFO DEPTH=0.5|--set|BUFFER LFO DEPTH=0.3|--set|DIVIDE LFO SHAPE=0.857"
    "--set|DIVIDE LFO DEPTH=0.5|--set|BUFFER LFO DEPTH=0.3|--set|ENGINE BEHAVIOR=0|--set|TRANSITION=0.5"
    "--set|ENGINE BEHAVIOR=0|--set|TRANSITION=0.5|--set|DIVIDE=0.8"
    "--set|ENGINE BEHAVIOR=0|--set|TRANSITION=1|--set|BUFFER SYNC=1|--block|17"
    "--set|BUFFER SYNC=1|--set|BUFFER LFO DEPTH=0.6|--set|DIVIDE LFO SYNC=1|--block|333"
    "--set|ALGORITHM=0.0313725|--set|VAR A=0.9|--set|VAR B=0.9|--set|VAR C=0.2|--set|VAR D=0.7"
    "--set|ALGORITHM=0.0313725|--set|VAR D=0.0|--set|VAR C=0.1|--set|MIX=0.5"
    "--set|MOTION ENABLED=1|--set|MOTION TARGET=0.5714|--set|MOTION DEPTH=0.9|--set|ALGORITHM=0.0392"
    "--set|MOTION ENABLED=1|--set|MOTION TARGET=1|--set|ALGORITHM=0.0392|--set|MIX=0.7|--block|64"
    "--set|EVOLVE=1|--set|EVOLVE CHANCE=1|--time-sig|3/4|--block|100"
    "--set|PERFORMANCE FIELD=1|--set|ORDER=0.2|--automate|FORM=0.9@1.0"
    "--set|WET DC FILTER=1|--automate|WET DC FILTER=0@2.0"
    "--set|BYPASS=1|--automate|BYPASS=0@1.5"
    "--preset|17"
    "--preset|9|--channels|1"
)
for entry in "${extras[@]}"; do
    IFS='|' read -ra options <<< "$entry"
    echo "extra ${options[*]} $(render --playing "${options[@]}")"
done
