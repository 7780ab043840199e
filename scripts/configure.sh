#!/usr/bin/env bash
# Configures a Release build in the folder given (build/ by default), with any further arguments for CMake: with
# Ninja where Debian's ninja-build is installed (scripts/install-deps.sh installs it), else with CMake's default
# generator. A folder configured before keeps the generator it was made with.
set -euo pipefail
cd "$(dirname "$0")/.."

folder="${1:-build}"
if [ $# -gt 0 ]; then shift; fi
generator=()
if [ ! -f "$folder/CMakeCache.txt" ] && command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
cmake -S . -B "$folder" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@"
