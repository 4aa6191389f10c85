#!/usr/bin/env bash
# Installs what is missing, builds the library in Release and runs the demo program on every
# feature; results land in vekcli-out/. Extra arguments go to vekcli (for example: --list).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target vekcli
build/release/bin/vekcli --out vekcli-out "$@"
