#!/usr/bin/env bash
# Draws the picture of the editor that the README shows, with the editor tests' own screenshot code
# (Screenshots.UserGuidePicture, on a virtual display), and copies it to docs/editor.png.
# Run it after a change to the editor's look, and commit the picture.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh vorlen-editor-tests
xvfb-run -a build/vorlen-editor-tests --gtest_filter=Screenshots.UserGuidePicture
cp build/screenshots/user-guide.png docs/editor.png
echo "Wrote $(pwd)/docs/editor.png"
