#!/usr/bin/env bash
# Configures and builds Vorlen in build/ (Release). Extra arguments name the targets to build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/configure.sh build
if [ $# -gt 0 ]; then
    targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build build --parallel "$(nproc)" "${targets[@]}"
else
    cmake --build build --parallel "$(nproc)"
fi
