#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test with CTest; then builds and runs the
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer. The real-peer tests run
# inside a network namespace that has only loopback, so nothing can leave the machine.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

bash scripts/install-deps.sh || exit 1

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  local log="$dir.build.log"
  mkdir -p "$(dirname "$log")"
  if ! { cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" && cmake --build "$dir" -j "$JOBS"; } >"$log" 2>&1; then
    grep -E 'error|Error' "$log" | head -n 60
    return 1
  fi
}

run_ctest() {  # run_ctest DIR LOG
  local dir=$1 log=$2
  # Loopback-only namespace: as root `unshare -n`, otherwise a user namespace as well.
  local ns=(unshare -n)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --net --map-root-user)
  # --no-tests=error: a build that registered no tests fails instead of passing empty.
  "${ns[@]}" bash -c "ip link set lo up && cd '$dir' && ctest --output-on-failure --no-tests=error -j $JOBS --timeout 600" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# Here nothing may be skipped: a test that would skip for a missing peer program (the sound
# server) fails instead.
export VORLANE_NO_SKIP=1

status=0
build build || { echo "build failed"; exit 1; }
build build-asan -DVORLANE_SANITIZE=ON || { echo "sanitizer build failed"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp

run_ctest build-asan /tmp/vorlane-ctest-asan.log || status=1
run_ctest build /tmp/vorlane-ctest.log || status=1

if [ -x scripts/fuzz.sh ] && [ "${VORLANE_FUZZ_SECONDS:-60}" != 0 ]; then
  bash scripts/fuzz.sh "${VORLANE_FUZZ_SECONDS:-60}" || status=1
fi

echo
echo "== sanitizer build =="
grep -E 'tests passed|tests failed' /tmp/vorlane-ctest-asan.log | tail -1
echo "== normal build =="
grep -E '^[0-9]+% tests passed|tests failed' -A 200 /tmp/vorlane-ctest.log | tail -n 40
exit $status
