#!/usr/bin/env bash
# Call benchmark on loopback only, in its own network namespace: kamailio as registrar, baresip
# "bob" answering automatically. The same scenario runs twice: first the core through its
# SipService API (bench/call_bench), then a second baresip as the caller, driven through
# ctrl_tcp. Both print per-call set-up times, CPU time per call-second and peak RSS.
#   bench/run_call_bench.sh [CALLS (20)] [HOLD_SECONDS (3)]     build directory: $BUILD_DIR or build
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
PEERS="$ROOT/tests/support/peers"

if [ "${1:-}" != "--in-netns" ]; then
  CALLS="${1:-20}"; HOLD="${2:-3}"
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD_DIR" -DVORLANE_BUILD_APP=OFF >/dev/null || exit 1
  cmake --build "$BUILD_DIR" --target call_bench -j "$(nproc)" >/dev/null || { echo "call_bench does not build" >&2; exit 1; }
  ns=(unshare -n)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --net --map-root-user)
  exec "${ns[@]}" bash "$0" --in-netns "$CALLS" "$HOLD"
fi
CALLS="$2"; HOLD="$3"
ip link set lo up

TMP="$(mktemp -d /tmp/vorlane-callbench-XXXXXX)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 1
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT

# Only the network namespace is private, so every peer gets a fixed port of its own.
cp "$PEERS/kamailio-proxy.cfg" "$TMP/kamailio.cfg"  # registrar and proxy on 5070
kamailio -DD -E -f "$TMP/kamailio.cfg" -m 32 -M 8 -P "$TMP/kamailio.pid" -Y "$TMP" >"$TMP/kamailio.log" 2>&1 &
PIDS+=($!)

start_baresip() {  # start_baresip NAME CONFIG ACCOUNT_LINE
  local dir="$TMP/$1"
  mkdir -p "$dir"
  cp "$2" "$dir/config"
  printf '%s\n' "$3" > "$dir/accounts"
  : > "$dir/contacts"
  HOME="$dir" baresip -f "$dir" >"$dir/baresip.log" 2>&1 &
  echo $!   # runs in a command substitution: the caller records the pid for the clean-up
}
BOB_PID=$(start_baresip bob "$PEERS/baresip-config" "$(cat "$PEERS/baresip-accounts")")
PIDS+=("$BOB_PID")
sleep 2

echo "== scenario: $CALLS calls to baresip bob, ${HOLD}s connected each"
"$BUILD_DIR/bench/call_bench" --registrar 127.0.0.1:5070 --user alice --password secret123 \
  --target sip:bob@127.0.0.1:5080 --calls "$CALLS" --hold "$HOLD" 2>"$TMP/core.err" | tee "$TMP/core.out"

CALLER_PID=$(start_baresip caller "$PEERS/baresip-caller-config" \
  "<sip:alice@127.0.0.1:5070>;auth_pass=secret123;regint=60;answermode=manual;audio_codecs=PCMU;ptime=20")
PIDS+=("$CALLER_PID")
python3 - "$CALLER_PID" "$CALLS" "$HOLD" <<'PY' | tee "$TMP/baresip.out"
import json, os, socket, sys, time
pid, calls, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
tick = os.sysconf("SC_CLK_TCK")

def cpu():
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tick

def hwm():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0

sock = None
for _ in range(100):
    try:
        sock = socket.create_connection(("127.0.0.1", 4445), timeout=1)
        break
    except OSError:
        time.sleep(0.1)
if sock is None:
    print("baresip caller: no ctrl_tcp"); sys.exit(0)
sock.settimeout(0.1)
buf = b""
events = []

def pump(deadline):
    global buf
    while time.monotonic() < deadline:
        try:
            data = sock.recv(65536)
            if not data:
                return
            buf += data
        except socket.timeout:
            pass
        while b":" in buf:
            n, rest = buf.split(b":", 1)
            if not n.isdigit() or len(rest) < int(n) + 1:
                break
            msg, buf = rest[:int(n)], rest[int(n) + 1:]
            try:
                events.append(json.loads(msg))
            except ValueError:
                pass
        if waiting and any(e.get("type") == waiting for e in events[mark:]):
            return

def send(cmd, params=""):
    j = json.dumps({"command": cmd, "params": params, "token": "b"}).encode()
    sock.sendall(str(len(j)).encode() + b":" + j + b",")

waiting, mark = "REGISTER_OK", 0
pump(time.monotonic() + 10)
print(f"baresip caller: {calls} calls to sip:bob@127.0.0.1:5080, {hold:.1f} s each")
start_cpu, connected_s, setups = cpu(), 0.0, []
for n in range(1, calls + 1):
    mark, waiting = len(events), "CALL_ESTABLISHED"
    t0 = time.monotonic()
    send("dial", "sip:bob@127.0.0.1:5080")
    pump(t0 + 10)
    if not any(e.get("type") == "CALL_ESTABLISHED" for e in events[mark:]):
        print(f"  call {n:2d}: not connected"); send("hangup"); continue
    setup = (time.monotonic() - t0) * 1000
    up = time.monotonic()
    time.sleep(hold)
    mark, waiting = len(events), "CALL_CLOSED"
    send("hangup")
    pump(time.monotonic() + 10)
    connected_s += time.monotonic() - up
    setups.append(setup)
    print(f"  call {n:2d}: setup {setup:7.1f} ms")
used = cpu() - start_cpu
mean = sum(setups) / len(setups) if setups else 0.0
per = used * 1000 / connected_s if connected_s else 0.0
print(f"baresip caller: {len(setups)}/{calls} connected, mean setup {mean:.1f} ms, "
      f"CPU {per:.2f} ms per call-second, peak RSS {hwm()} kB")
PY

echo
echo "== side by side"
grep -h "connected, mean setup" "$TMP/core.out" "$TMP/baresip.out"
