#!/usr/bin/env bash
# Installs everything Vorlen needs to build and test on Debian 12, from Debian's own packages.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ca-certificates
    # The build runs on Ninja where it is installed (scripts/configure.sh).
    ninja-build
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev
    # The MP3 decoder; lame makes the MP3 files the tests load.
    libmpg123-dev lame
    libgtest-dev libbenchmark-dev
    # Instruction counts: bench/instructions.sh and the host's --count run under callgrind.
    valgrind
    # The layout check (ctest FormatCheck) pins this clang-format version.
    clang-format-14
    # The parameter reference's generator and its test.
    python3
    # The reference the FFT benchmark measures against; linked into the benchmark only.
    libfftw3-dev
    # The editor: libpng for the build-time artwork, the bundled interface font.
    libpng-dev fonts-open-sans
    # The conformance validators that CI runs on the built bundle: a virtual display and their libraries.
    xvfb xauth libasound2 libfreetype6 libpng16-16 libjpeg62-turbo libflac12
    libvorbis0a libvorbisenc2 libvorbisfile3 libmpg123-0
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
