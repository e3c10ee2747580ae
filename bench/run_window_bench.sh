#!/usr/bin/env bash
# Window benchmark on loopback only, in its own network namespace: kamailio as registrar,
# baresip "bob" answering automatically, and the window program (offscreen) placing CALLS
# calls from its dial pad, each hung up from the call bar after HOLD_MS. Prints the heap in
# use and the RSS after every call. With --heaptrack the run goes under heaptrack and its
# summary (allocations still held at the end, by call stack) follows.
#   [SEED_HISTORY=N] bench/run_window_bench.sh [CALLS (100)] [HOLD_MS (500)] [--heaptrack]
#   build directory: $BUILD_DIR or build
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
PEERS="$ROOT/tests/support/peers"

if [ "${1:-}" != "--in-netns" ]; then
  CALLS="${1:-100}"; HOLD="${2:-500}"; TRACE="${3:-}"
  cmake --build "$BUILD_DIR" --target window_bench -j 8 >/dev/null || { echo "window_bench does not build" >&2; exit 1; }
  ns=(unshare -n)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --net --map-root-user)
  exec "${ns[@]}" bash "$0" --in-netns "$CALLS" "$HOLD" "$TRACE"
fi
CALLS="$2"; HOLD="$3"; TRACE="${4:-}"
ip link set lo up

TMP="$(mktemp -d /tmp/vorlane-windowbench-XXXXXX)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 1
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT

cp "$PEERS/kamailio-proxy.cfg" "$TMP/kamailio.cfg"  # registrar and proxy on 5070
kamailio -DD -E -f "$TMP/kamailio.cfg" -m 32 -M 8 -P "$TMP/kamailio.pid" -Y "$TMP" >"$TMP/kamailio.log" 2>&1 &
PIDS+=($!)
mkdir -p "$TMP/bob"
cp "$PEERS/baresip-config" "$TMP/bob/config"
cp "$PEERS/baresip-accounts" "$TMP/bob/accounts"   # bob on 5080, answers automatically
: > "$TMP/bob/contacts"
HOME="$TMP/bob" baresip -f "$TMP/bob" >"$TMP/bob/baresip.log" 2>&1 &
PIDS+=($!)
sleep 2

# A private user: data, config and runtime directories, no session bus.
export HOME="$TMP/home" XDG_DATA_HOME="$TMP/home/data" XDG_CONFIG_HOME="$TMP/home/config" \
  XDG_RUNTIME_DIR="$TMP/home/runtime" QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_DATA_HOME/Vorlane" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_DATA_HOME/Vorlane/vorlane_accounts.json" <<JSON
{
  "accounts": [{"accountId": "00000000-0000-0000-0000-0000000000aa", "autoRegister": true,
                "server": "127.0.0.1:5070", "username": "alice", "password": "secret123",
                "displayName": "Alice", "realm": "", "transport": "UDP", "stunServer": "",
                "turnServer": "", "turnCredential": "", "ice": false}],
  "defaultAccountId": "00000000-0000-0000-0000-0000000000aa",
  "dialServer": "127.0.0.1:5080"
}
JSON

# SEED_HISTORY=N starts with a full history of N records (the history keeps 100 at most).
if [ "${SEED_HISTORY:-0}" -gt 0 ]; then
  python3 - "$XDG_DATA_HOME/Vorlane/vorlane_call_history.json" "$SEED_HISTORY" <<'PY'
import json, sys, time
n = int(sys.argv[2])
records = [{"recordId": f"rec_{int(time.time())}_{i:03d}", "remoteUri": "sip:bob@127.0.0.1:5080",
            "displayName": "", "direction": "outgoing", "accountUri": "sip:alice@127.0.0.1:5070",
            "status": "connected", "startTime": int(time.time()) - i * 60, "duration": 3}
           for i in range(n)]
json.dump({"records": records, "version": 1}, open(sys.argv[1], "w"), indent=4)
PY
fi

echo "== $CALLS calls from the window to baresip bob, ${HOLD} ms connected each"
if [ "$TRACE" = "--heaptrack" ]; then
  # The trace is kept as $HEAP_OUT/window-bench-CALLS.zst (HEAP_OUT defaults to /tmp), so two
  # runs of different lengths can be compared: heaptrack_print -f LONG.zst -d SHORT.zst
  heaptrack -o "$TMP/heap" "$BUILD_DIR/bench/window_bench" "$CALLS" "$HOLD" 2>"$TMP/window.err" | grep -v '^heaptrack'
  out="${HEAP_OUT:-/tmp}/window-bench-$CALLS.zst"
  cp "$TMP"/heap.*zst "$out" && echo "heaptrack trace: $out"
  heaptrack_print -f "$out" -p 1 -a 0 -T 0 -l 0 -n 15 -s 2 2>/dev/null | sed -n '/PEAK MEMORY/,$p' | head -120
else
  "$BUILD_DIR/bench/window_bench" "$CALLS" "$HOLD" 2>"$TMP/window.err"
fi
