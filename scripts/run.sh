#!/usr/bin/env bash
# Installs the dependencies, builds Vorlane if needed (build directory "build") and starts it.
# Arguments are passed to the program (Qt's own options, e.g. -style fusion).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target vorlane -j "$(nproc)"

exec ./build/app/vorlane "$@"
