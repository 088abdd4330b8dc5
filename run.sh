#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build build --target vantor
exec build/src/vantor "$@"
