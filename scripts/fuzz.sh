#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz_*) with clang and runs each for SECONDS (default 60) on a
# copy of its corpus, fuzz/corpus/<name without "fuzz_">/, so that the committed corpus does not
# grow. A crash makes the script fail; its input is kept under fuzz-out/<target>/ for turning into
# a regression test. The build directory is build-fuzz, or $BUILD_FUZZ.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECS=${1:-60}
BUILD=${BUILD_FUZZ:-$ROOT/build-fuzz}
OUT=$ROOT/fuzz-out
JOBS=$(nproc)

case $SECS in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

cfg=(-S "$ROOT" -B "$BUILD" -DVORLANE_FUZZ=ON -DVORLANE_BUILD_APP=OFF -DBUILD_TESTING=OFF
     -DCMAKE_BUILD_TYPE=RelWithDebInfo)
# The compiler is fixed when the directory is first configured.
[ -f "$BUILD/CMakeCache.txt" ] || cfg+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake "${cfg[@]}" >"$BUILD/configure.log" 2>&1 || {
  cat "$BUILD/configure.log"; echo "fuzz: configure failed" >&2; exit 1; }

mapfile -t targets < <(cmake --build "$BUILD" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\)$/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz_* targets" >&2
  exit 1
fi

status=0
for t in "${targets[@]}"; do
  echo "== $t: build"
  if ! cmake --build "$BUILD" --target "$t" -j "$JOBS" >"$BUILD/$t.build.log" 2>&1; then
    tail -n 40 "$BUILD/$t.build.log"
    echo "fuzz: $t does not build" >&2
    status=1
    continue
  fi
  bin=$(find "$BUILD" -type f -name "$t" -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    echo "fuzz: $t built, but no executable found" >&2
    status=1
    continue
  fi

  corpus=$(mktemp -d)
  seeds=$ROOT/fuzz/corpus/${t#fuzz_}
  [ -d "$seeds" ] && cp -R "$seeds/." "$corpus/"
  mkdir -p "$OUT/$t"
  echo "== $t: ${SECS}s on $(ls "$corpus" | wc -l) seeds"
  "$bin" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$OUT/$t/" "$corpus" >"$OUT/$t.log" 2>&1
  rc=$?
  rm -rf "$corpus"
  tail -n 12 "$OUT/$t.log"
  if [ $rc -ne 0 ]; then
    echo "fuzz: $t failed (exit $rc); inputs kept in $OUT/$t/" >&2
    status=1
  else
    rmdir "$OUT/$t" 2>/dev/null
  fi
done
exit $status
