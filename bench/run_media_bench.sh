#!/usr/bin/env bash
# Builds and runs the media benchmark on loopback only (its own network namespace when allowed).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
cmake -S "$ROOT" -B "$BUILD" -DVORLANE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target media_bench -j "$(nproc)" >/dev/null
if unshare -n true 2>/dev/null; then
  exec unshare -n bash -c "ip link set lo up; '$BUILD/bench/media_bench' 2>/dev/null"
fi
exec "$BUILD/bench/media_bench" 2>/dev/null
