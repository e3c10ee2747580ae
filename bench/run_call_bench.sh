#!/usr/bin/env bash
# Side-by-side benchmark of the core and baresip 1.0 on loopback only, in a network namespace of
# its own, on a private PulseAudio server with null sinks (both sides on the same paced devices).
# Prints the figures and the ratios of interleaved runs; asserts nothing. See bench/call_bench.py.
#   bench/run_call_bench.sh [--rounds 3] [--idle 30] [--hold 5] [--settle 2.5] [--max-calls 4]
#                           [--only calls,register,window,erle,m2e]
# Build directory: $BUILD_DIR (default build-bench, a Release build of its own); $JOBS build jobs.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"

if [ "${1:-}" != "--in-netns" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null || exit 1
  targets=(--target call_bench)
  grep -q '^VORLANE_BUILD_APP:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" && targets+=(--target vorlane)
  cmake --build "$BUILD_DIR" "${targets[@]}" -j "${JOBS:-$(nproc)}" >/dev/null || { echo "the benchmark does not build" >&2; exit 1; }
  ns=(unshare -n)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --net --map-root-user)
  exec "${ns[@]}" bash "$0" --in-netns "$@"
fi
shift
ip link set lo up
window=()
[ -x "$BUILD_DIR/app/vorlane" ] && window=(--window "$BUILD_DIR/app/vorlane")
exec python3 "$ROOT/bench/call_bench.py" --agent "$BUILD_DIR/bench/call_bench" "${window[@]}" "$@"
