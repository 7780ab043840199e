#!/usr/bin/env bash
# The main job: install what is missing, build the VST3, install it where Linux hosts look for VST3
# plug-ins (~/.vst3), and render the built-in test signal through it to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh Vorlen_VST3 vorlen-host

bundle=build/Vorlen_artefacts/Release/VST3/Vorlen.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vorlen.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Vorlen.vst3"

mkdir -p out
build/bin/vorlen-host render "$HOME/.vst3/Vorlen.vst3" --out out/vorlen-demo.wav --bpm 120 --playing "$@"
echo "Rendered the built-in signal through Vorlen: $(pwd)/out/vorlen-demo.wav"
