#!/usr/bin/env bash
# Builds the tests that cross threads with ThreadSanitizer in build-tsan/ and runs them; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/configure.sh build-tsan -DVORLEN_SANITIZE=thread
cmake --build build-tsan --parallel "$(nproc)" --target vorlen-thread-tests
ctest --test-dir build-tsan --label-regex '^threads$' --output-on-failure --parallel "$(nproc)"
