#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every unit and integration test, then the tests that cross
# threads again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
bash scripts/test-threads.sh
