#!/usr/bin/env python3
"""Side-by-side benchmark of the core (bench/call_bench over SipService) and baresip 1.0.

Run through bench/run_call_bench.sh, which puts it in a loopback-only network namespace. Both
sides run on the same paced sound devices: a private PulseAudio server with null sinks (the
devices the tests use); the core reaches it through libpulse, baresip through its ALSA module on
ALSA's pulse plugin. kamailio is the registrar and stamps every REGISTER
and every 200 with its own clock; baresip "bob" answers the calls. CPU comes from schedstat
(nanoseconds on the CPU, summed over the process's threads) for both sides over the same windows;
the core runs its calls with the canceller off (baresip has none) and again with it on as the
program sets it; the two sides alternate in every round (which goes first
alternates too) and each ratio is the median of the per-round ratios. Mouth-to-ear comes from
bench/mouth_ear_bench.py (tone bursts on probe devices of the same server). Prints figures and
asserts nothing.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "support", "peers")
TICK = os.sysconf("SC_CLK_TCK")
KAMAILIO_PORT = 5070
BOB = f"sip:bob@127.0.0.1:{KAMAILIO_PORT}"  # through kamailio, which stamps INVITE and ACK

children = []  # every process started here, stopped by its pid at the end


def log(msg):
    print(msg, flush=True)


def start(args, env=None, stdin=None, stdout=None, logfile=None, cwd=None):
    out = open(logfile, "ab") if logfile else subprocess.DEVNULL
    p = subprocess.Popen(args, env=env, stdin=stdin, stdout=stdout or out,
                         stderr=out, cwd=cwd)
    children.append(p)
    return p


def stop(p, grace=3.0, signals=(signal.SIGTERM,)):
    if p.poll() is None:
        for s in signals:
            try:
                p.send_signal(s)
            except ProcessLookupError:
                pass
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if p in children:
        children.remove(p)


def stop_all():
    for p in list(reversed(children)):
        stop(p, 2.0)


def wait_until(pred, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def task_cpu_s(path):
    """CPU seconds of one thread from its schedstat (nanoseconds on the CPU)."""
    with open(f"/proc/{path}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def cpu_s(pid):
    total = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += task_cpu_s(f"{pid}/task/{tid}")
        except OSError:
            pass
    return total


def wakeups(pid):
    """Context switches of all the process's threads so far (each one a wake-up or a preemption)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def mapped(pid):
    """The shared objects mapped into the process, and those of them worth naming."""
    objs = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            at = line.find("/")
            if at >= 0 and ".so" in line[at:]:
                objs.add(line[at:].strip())
    named = sorted(os.path.basename(o) for o in objs
                   if "libasound_module_" in o or "libavcodec" in o)
    return len(objs), named


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pulse_streams(pid):
    """The sink inputs and source outputs process `pid` has open on the sound server."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    out2 = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True).stdout
    def mine(text):
        blocks = text.split("\n\n")
        return [b for b in blocks if f'application.process.id = "{pid}"' in b]
    return mine(out), mine(out2)


def pulse_clients(pid):
    def spec(b):
        m = re.search(r"Sample Specification: (.*)", b)
        return m.group(1).strip() if m else "?"
    si, so = pulse_streams(pid)
    return (f"{len(si)} playback stream(s) [{', '.join(spec(b) for b in si)}], "
            f"{len(so)} capture stream(s) [{', '.join(spec(b) for b in so)}]")


def sound_open(pid):
    si, so = pulse_streams(pid)
    return bool(si) and bool(so)


def thread_cpu(pid):
    """CPU seconds by thread name (threads of one name summed)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            out[name] = out.get(name, 0.0) + task_cpu_s(f"{pid}/task/{tid}")
        except OSError:
            pass
    return out


def ratio(a, b):
    return a / b if b else float("inf") if a else 1.0


# ---------------------------------------------------------------- peers

def start_pulse(tmp):
    d = os.path.join(tmp, "pulse")
    for sub in ("home", "runtime"):
        os.makedirs(os.path.join(d, sub), mode=0o700)
    sock = os.path.join(d, "native")
    with open(os.path.join(d, "default.pa"), "w") as f:
        f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={sock}\n"
                "load-module module-null-sink sink_name=speaker rate=48000\n"
                "load-module module-null-sink sink_name=mic rate=48000\n"
                "load-module module-null-sink sink_name=farend rate=48000\n"
                "load-module module-null-sink sink_name=farvoice rate=48000\n"
                "load-module module-null-source source_name=silence\n"
                "set-default-sink speaker\n"
                "set-default-source mic.monitor\n"
                "load-module module-always-sink\n")
    with open(os.path.join(d, "client.conf"), "w") as f:
        f.write("autospawn = no\n")
    env = dict(os.environ, HOME=os.path.join(d, "home"),
               XDG_RUNTIME_DIR=os.path.join(d, "runtime"))
    p = start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
               "--disallow-exit", "--use-pid-file=no", "-F", os.path.join(d, "default.pa"),
               "--log-target=stderr", "--log-level=error"], env=env,
              logfile=os.path.join(d, "pulseaudio.log"))
    os.environ["PULSE_SERVER"] = "unix:" + sock
    os.environ["PULSE_CLIENTCONFIG"] = os.path.join(d, "client.conf")
    ok = wait_until(lambda: os.path.exists(sock) and subprocess.run(
        ["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0, 10, 0.1)
    if not ok:
        sys.exit("pulseaudio did not start (see %s/pulseaudio.log)" % d)
    return p


def start_kamailio(tmp):
    with open(os.path.join(PEERS, "kamailio-proxy.cfg")) as f:
        cfg = f.read()
    # Numbered bench users besides alice and bob, and a time stamp on every REGISTER and 200.
    head, sep, tail = cfg.partition("route[REGISTRAR] {\n")
    tail = tail.replace('if ($fU != "alice" && $fU != "bob")',
                        'if (!($fU =~ "^(alice|bob|r[0-9]+[cbwe][0-9]+)$"))', 1)
    tail = 'xlog("L_INFO", "BENCH REGREQ $fU $TV(Sn)\\n");\n' + tail
    tail = tail.replace('if (!save("location")) { sl_reply_error(); }',
                        'if (!save("location")) { sl_reply_error(); }\n'
                        '    xlog("L_INFO", "BENCH REGOK $fU $TV(Sn)\\n");', 1)
    head = head.replace('    xlog("L_INFO", "REQ $rm from', '    if (method=="INVITE" || method=="ACK") { xlog("L_INFO", "BENCH $rm $ci $TV(Sn)\\n"); }\n'
                        '    xlog("L_INFO", "REQ $rm from', 1)
    path = os.path.join(tmp, "kamailio.cfg")
    with open(path, "w") as f:
        f.write(head + sep + tail)
    logfile = os.path.join(tmp, "kamailio.log")
    p = start(["kamailio", "-DD", "-E", "-f", path, "-m", "32", "-M", "8",
               "-P", os.path.join(tmp, "kamailio.pid"), "-Y", tmp], logfile=logfile)
    if not wait_until(lambda: port_open(KAMAILIO_PORT, udp=True), 10):
        sys.exit("kamailio did not start")
    return p, logfile


def port_open(port, udp=False):
    if udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("127.0.0.1", port))
            return False  # free: nothing listens yet
        except OSError:
            return True
        finally:
            s.close()
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def registrations(logfile, users):
    """(first REGISTER, last 200) of `users` from kamailio's stamps, or None until all have 200."""
    first, last, ok = None, None, set()
    with open(logfile, errors="replace") as f:
        for line in f:
            m = re.search(r"BENCH (REGREQ|REGOK) (\S+) (\d+\.\d+)", line)
            if not m or m.group(2) not in users:
                continue
            t = float(m.group(3))
            if m.group(1) == "REGREQ":
                first = t if first is None else min(first, t)
            else:
                ok.add(m.group(2))
                last = t if last is None else max(last, t)
    return (first, last) if ok == set(users) else None


def invite_to_ack(logfile, since, until):
    """INVITE to ACK at kamailio (ms) of every call whose first INVITE came in [since, until]."""
    invite, ack = {}, {}
    with open(logfile, errors="replace") as f:
        for line in f:
            m = re.search(r"BENCH (INVITE|ACK) (\S+) (\d+\.\d+)", line)
            if m:
                (invite if m.group(1) == "INVITE" else ack).setdefault(m.group(2), float(m.group(3)))
    return [(ack[c] - t) * 1000 for c, t in invite.items() if since <= t <= until and c in ack]


def baresip_config(src, port, ctrl, rtp, audio):
    with open(src) as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        key = line.split()[0] if line.strip() and not line.startswith("#") else ""
        if key == "sip_listen":
            line = f"sip_listen\t\t127.0.0.1:{port}"
        elif key == "ctrl_tcp_listen":
            line = f"ctrl_tcp_listen\t\t127.0.0.1:{ctrl}"
        elif key == "rtp_ports":
            line = f"rtp_ports\t\t{rtp}"
        elif key in audio:
            line = f"{key}\t\t{audio[key]}" if audio[key] else None
        if line is not None:
            out.append(line)
    return "\n".join(out) + "\n"


def start_baresip(tmp, name, config, accounts, env=None):
    d = os.path.join(tmp, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "config"), "w") as f:
        f.write(config)
    with open(os.path.join(d, "accounts"), "w") as f:
        f.write("".join(a + "\n" for a in accounts))
    open(os.path.join(d, "contacts"), "w").close()
    return start(["baresip", "-f", d], env=dict(env or os.environ, HOME=d),
                 logfile=os.path.join(d, "baresip.log"))


# ---------------------------------------------------------------- the two subjects

class Subject:
    """One caller process: the core's bench agent or a baresip, driven the same way."""

    def pid(self):
        return self.proc.pid


class Core(Subject):
    side = "core"

    def __init__(self, tmp, name, agent, ec=None):
        self.dir = os.path.join(tmp, name)
        os.makedirs(os.path.join(self.dir, "config"), exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   HOME=self.dir)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the key file, never a keyring
        self.proc = start([agent], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          logfile=os.path.join(self.dir, "agent.err"))
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.buf, self.lines = b"", []
        self.ec = ec

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def pump(self):
        try:
            data = self.proc.stdout.read()
        except (BlockingIOError, ValueError):
            data = None
        if data:
            self.buf += data
            *done, self.buf = self.buf.split(b"\n")
            self.lines += [d.decode() for d in done]

    def expect(self, pattern, timeout=10, start=0):
        rx = re.compile(pattern)
        found = []

        def seen():
            self.pump()
            found[:] = [m for m in (rx.match(x) for x in self.lines[start:]) if m]
            return bool(found)
        wait_until(seen, timeout, 0.01)
        return found[0] if found else None

    def init(self, settings):
        self.send("init " + settings)
        ok = self.expect(r"init (ok|failed)")
        if self.ec:
            self.send("ec " + self.ec)
            self.expect(r"ec ")
        return ok and ok.group(1) == "ok"

    def register_one(self, user, kam_log):
        if not self.init(os.path.join(self.dir, "vorlane_accounts.json")):
            return False
        self.send(f"add 127.0.0.1:{KAMAILIO_PORT} {user} secret123")
        m = self.expect(r"added (\S+)")
        if not m:
            return False
        mark = len(self.lines)
        self.send("register " + m.group(1))
        return self.expect(r"reg \S+ 1", 10, mark) is not None

    def dial(self, uri):
        mark = len(self.lines)
        self.send("call " + uri)
        m = self.expect(r"call (-?\d+)", 10, mark)
        return int(m.group(1)) if m else -1

    def connected(self, call):
        return self.expect(rf"state {call} CONNECTED", 0) is not None

    def closed(self, call):
        return self.expect(rf"state {call} DISCONNECTED", 0) is not None

    def hangup(self, call):
        self.send(f"hangup {call}")

    def quit(self):
        try:
            self.send("quit")
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        stop(self.proc)


class Baresip(Subject):
    side = "baresip"
    count = 0

    def __init__(self, tmp, name, users):
        Baresip.count += 1
        n = Baresip.count
        self.ctrl = 4500 + n
        cfg = baresip_config(os.path.join(PEERS, "baresip-caller-config"), 5100 + 4 * n, self.ctrl,
                             "10200-10300", {"audio_player": "alsa,pulse", "audio_source": "alsa,pulse",
                                             "audio_alert": "alsa,pulse", "ausrc_srate": None,
                                             "ausrc_channels": None})
        accounts = [f"<sip:{u}@127.0.0.1:{KAMAILIO_PORT}>;auth_pass=secret123;regint=600;"
                    "answermode=manual;audio_codecs=PCMU;ptime=20" for u in users]
        self.proc = start_baresip(tmp, name, cfg, accounts)
        self.sock, self.buf, self.events = None, b"", []
        self.calls = []

    def connect(self):
        def up():
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.ctrl), timeout=0.5)
                return True
            except OSError:
                return False
        if not wait_until(up, 10, 0.1):
            return False
        self.sock.setblocking(False)
        return True

    def pump(self):
        if not self.sock:
            return
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.buf += data
        except (BlockingIOError, OSError):
            pass
        while b":" in self.buf:
            n, rest = self.buf.split(b":", 1)
            if not n.isdigit() or len(rest) < int(n) + 1:
                break
            msg, self.buf = rest[:int(n)], rest[int(n) + 1:]
            try:
                self.events.append(json.loads(msg))
            except ValueError:
                pass

    def count_events(self, kind, start=0):
        self.pump()
        return sum(1 for e in self.events[start:] if e.get("type") == kind)

    def send(self, cmd, params=""):
        j = json.dumps({"command": cmd, "params": params, "token": "b"}).encode()
        self.sock.sendall(str(len(j)).encode() + b":" + j + b",")

    def register_one(self, user, kam_log):
        # The 200 may come before the control connection: kamailio's stamp tells.
        return self.connect() and wait_until(lambda: registrations(kam_log, [user]) is not None, 10, 0.05)

    def dial(self, uri):
        self.calls.append(len(self.events))
        self.send("dial", uri)
        return len(self.calls) - 1

    def connected(self, call):
        return self.count_events("CALL_ESTABLISHED", self.calls[0]) > call

    def closed(self, call):
        return self.count_events("CALL_CLOSED", self.calls[0]) > call

    def hangup(self, call):
        self.send("hangup")

    def quit(self):
        if self.sock:
            self.sock.close()
        stop(self.proc, 3.0, (signal.SIGTERM, signal.SIGTERM))


# ---------------------------------------------------------------- scenarios

def idle_and_calls(subject, user, args, kam_log, out, suffix="", max_calls=None):
    """Registered with one account: idle CPU and RSS, then 1..max simultaneous calls. With a
    suffix, only the per-call figures are kept, under keys with that suffix."""
    if not subject.register_one(user, kam_log):
        log(f"  {subject.side}: not registered")
        return
    time.sleep(2)  # start-up work done
    pid = subject.pid()
    c0 = cpu_s(pid)
    time.sleep(args.idle)
    if not suffix:
        out.setdefault("idle_cpu_pct", []).append((cpu_s(pid) - c0) * 100 / args.idle)
        out.setdefault("rss_idle_kb", []).append(rss_kb(pid))
    for k in range(1, (max_calls or args.max_calls) + 1):
        if isinstance(subject, Baresip):
            subject.calls = []
        t0, wall0, cpu_start = time.monotonic(), time.time(), cpu_s(pid)
        calls = []
        setups = {}
        for _ in range(k):
            calls.append(subject.dial(BOB))
        def up():
            for c in calls:
                if c not in setups and subject.connected(c):
                    setups[c] = (time.monotonic() - t0) * 1000
            return len(setups) == k
        if not wait_until(up, 15, 0.005):
            log(f"  {subject.side}: {len(setups)}/{k} calls connected")
            for c in calls:
                subject.hangup(c)
            wait_until(lambda: all(subject.closed(c) for c in calls), 10)
            continue
        # The media path runs once the sound device is open on the server and its start is
        # over: the first call starts the sound system, and a capture stream on a null sink's
        # monitor gets its first data only after a second or two, during which the sound
        # library's capture thread of either side spins. That start is a one-off cost of the
        # first call, reported on its own row, not spread over the call-seconds.
        wait_until(lambda: sound_open(pid), 10, 0.02)
        time.sleep(args.settle)
        if k == 1 and not suffix:  # set-up of a call on its own
            out.setdefault("invite_ack_ms", []).extend(invite_to_ack(kam_log, wall0 - 0.05, time.time()))
            out.setdefault("dial_connected_ms", []).extend(setups.values())
            out.setdefault("first_call_start_cpu_s", []).append(cpu_s(pid) - cpu_start)
        c0, w0, th0, wk0 = cpu_s(pid), time.monotonic(), thread_cpu(pid), wakeups(pid)
        time.sleep(args.hold)
        used, held = cpu_s(pid) - c0, time.monotonic() - w0
        if k == 1:
            out.setdefault("wakeups_call" + suffix, []).append((wakeups(pid) - wk0) / held)
            if not suffix:
                out.setdefault("rss_call_kb", []).append(rss_kb(pid))
            n, named = mapped(pid)
            log(f"  {subject.side}{suffix} in a call: {pulse_clients(pid)}; {n} shared objects "
                f"mapped; ALSA plugins and codec libraries: {', '.join(named) or 'none'}")
            th = thread_cpu(pid)
            per = sorted(((th[n] - th0.get(n, 0.0)) / held, n) for n in th)
            log(f"  {subject.side} CPU by thread in one call (s/s): " +
                ", ".join(f"{n} {v:.4f}" for v, n in reversed(per) if v > 0))
        out.setdefault(f"cpu_per_call_s_{k}{suffix}", []).append(used / (held * k))
        for c in calls:
            subject.hangup(c)
        wait_until(lambda: all(subject.closed(c) for c in calls), 10)
        time.sleep(0.5)


def register_eight(tmp, side, rnd, args, kam_log, out):
    users = [f"r{rnd}{side[0]}{i}" for i in range(1, 9)]
    if side == "core":
        prep = Core(tmp, f"core-reg{rnd}", args.agent)
        settings = os.path.join(prep.dir, "vorlane_accounts.json")
        ok = prep.init(settings)
        for u in users:
            prep.send(f"add 127.0.0.1:{KAMAILIO_PORT} {u} secret123")
            ok = ok and prep.expect(r"added ", 10, len(prep.lines)) is not None
        prep.quit()
        # A start with the eight saved accounts: each registers during the load.
        subject = Core(tmp, f"core-reg{rnd}", args.agent)
        subject.send("init " + settings)
    else:
        subject = Baresip(tmp, f"baresip-reg{rnd}", users)
    span = None
    if wait_until(lambda: registrations(kam_log, users) is not None, 30, 0.1):
        first, last = registrations(kam_log, users)
        span = (last - first) * 1000
        out.setdefault("register8_ms", []).append(span)
    else:
        log(f"  {side}: the eight accounts did not all register")
    subject.quit()


def window_idle(tmp, rnd, args, kam_log, out):
    if not args.window or not os.path.exists(args.window):
        return
    user = f"r{rnd}w1"
    d = os.path.join(tmp, f"window{rnd}")
    data = os.path.join(d, "data", "Vorlane")
    os.makedirs(data)
    for sub in ("config", "runtime", "tmp"):
        os.makedirs(os.path.join(d, sub), mode=0o700)
    with open(os.path.join(data, "vorlane_accounts.json"), "w") as f:
        json.dump({"accounts": [{"accountId": "00000000-0000-0000-0000-0000000000aa",
                                 "autoRegister": True, "server": f"127.0.0.1:{KAMAILIO_PORT}",
                                 "username": user, "password": "secret123", "displayName": "",
                                 "realm": "", "transport": "UDP", "stunServer": "",
                                 "turnServer": "", "turnCredential": "", "ice": False}],
                   "defaultAccountId": "00000000-0000-0000-0000-0000000000aa"}, f)
    env = dict(os.environ, HOME=d, XDG_DATA_HOME=os.path.join(d, "data"),
               XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"),
               TMPDIR=os.path.join(d, "tmp"), QT_QPA_PLATFORM="offscreen")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    p = start([args.window], env=env, logfile=os.path.join(d, "vorlane.out"))
    if wait_until(lambda: registrations(kam_log, [user]) is not None, 20, 0.1):
        time.sleep(2)
        c0 = cpu_s(p.pid)
        time.sleep(args.idle)
        out.setdefault("window_idle_cpu_pct", []).append((cpu_s(p.pid) - c0) * 100 / args.idle)
        out.setdefault("window_rss_idle_kb", []).append(rss_kb(p.pid))
    else:
        log("  window program: not registered")
    stop(p, 5.0)


# ---------------------------------------------------------------- report

ROWS = [
    ("invite_ack_ms", "call set-up, one call, INVITE to ACK at the proxy (ms)", "{:.1f}"),
    ("dial_connected_ms", "call set-up, one call, dial to connected as reported (ms)", "{:.1f}"),
    ("first_call_start_cpu_s", "CPU of the first call from dial to its media settled (s)", "{:.3f}"),
    ("cpu_per_call_s_1", "CPU per call-second, 1 call, canceller off (s/s)", "{:.4f}"),
    ("cpu_per_call_s_1_ec", "CPU per call-second, 1 call, canceller on: 0xC0, 200 ms (s/s; baresip: none)", "{:.4f}"),
    ("wakeups_call", "wake-ups per second in a call, canceller off", "{:.0f}"),
    ("wakeups_call_ec", "wake-ups per second in a call, canceller on (baresip: none)", "{:.0f}"),
    ("cpu_per_call_s_2", "CPU per call-second, 2 calls (s/s)", "{:.4f}"),
    ("cpu_per_call_s_3", "CPU per call-second, 3 calls (s/s)", "{:.4f}"),
    ("cpu_per_call_s_4", "CPU per call-second, 4 calls (s/s)", "{:.4f}"),
    ("mouth_to_ear_ms", "mouth-to-ear, a tone burst into the caller's source to the callee's sink, canceller off (ms)", "{:.1f}"),
    ("mouth_to_ear_ms_ec", "mouth-to-ear, canceller on: 0xC0, 200 ms (ms; baresip: none)", "{:.1f}"),
    ("ear_ms", "mouth-to-ear the other way, the callee's source to the caller's sink (ms)", "{:.1f}"),
    ("idle_cpu_pct", "idle CPU, headless, one account (%)", "{:.3f}"),
    ("window_idle_cpu_pct", "idle CPU, the window program (%; baresip: headless)", "{:.3f}"),
    ("rss_idle_kb", "RSS idle, headless (MB)", "kb"),
    ("window_rss_idle_kb", "RSS idle, the window program (MB; baresip: headless)", "kb"),
    ("rss_call_kb", "RSS in a call (MB)", "kb"),
    ("register8_ms", "8 accounts, first REGISTER to last 200 (ms)", "{:.1f}"),
]


def fmt(v, how):
    if v is None:
        return "-"
    return f"{v / 1024:.1f}" if how == "kb" else how.format(v)


def report(results, rounds):
    core, bare = results["core"], results["baresip"]
    log("")
    log(f"== side by side ({rounds} interleaved rounds; medians; ratio = median of per-round ratios)")
    log(f"| figure | baresip | this program | ratio | rounds (core / baresip) |")
    log("|---|---|---|---|---|")
    for key, label, how in ROWS:
        c, b = core.get(key, []), bare.get(key, [])
        if not c and not b:
            continue
        cm = statistics.median(c) if c else None
        bm = statistics.median(b) if b else None
        # baresip has no window and no canceller: its headless, canceller-free figure stands in
        bkey = key.replace("window_", "").replace("_ec", "")
        if bkey != key:
            b = bare.get(bkey, [])
            bm = statistics.median(b) if b else None
        pairs = [ratio(x, y) for x, y in zip(c, b)]
        r = f"{statistics.median(pairs):.2f}×" if pairs and bm else "-"
        per = " ".join(fmt(x, how) for x in c) + " / " + " ".join(fmt(x, how) for x in b)
        log(f"| {label} | {fmt(bm, how)} | {fmt(cm, how)} | {r} | {per} |")
    if "erle" in results:
        log("")
        for line in results["erle"]:
            log(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True, help="bench/call_bench")
    ap.add_argument("--window", default="", help="the window program (vorlane), optional")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle", type=float, default=30.0, help="idle window, seconds")
    ap.add_argument("--hold", type=float, default=5.0, help="connected time per call step")
    ap.add_argument("--max-calls", type=int, default=4)
    ap.add_argument("--settle", type=float, default=2.5,
                    help="seconds from the sound device's open to the CPU window")
    ap.add_argument("--only", default="", help="comma list: calls,register,window,erle,m2e")
    ap.add_argument("--keep", action="store_true", help="keep the run's directory (logs)")
    ap.add_argument("--erle-seconds", type=float, default=6.0)
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    want = lambda s: not only or s in only

    tmp = tempfile.mkdtemp(prefix="vorlane-callbench-")
    try:
        start_pulse(tmp)
        _, kam_log = start_kamailio(tmp)
        bob_cfg = baresip_config(os.path.join(PEERS, "baresip-config"), 5080, 4444, "10000-10100",
                                 {"audio_player": "alsa,pulse", "audio_alert": "alsa,pulse"})
        bob_account = (f"<sip:bob@127.0.0.1:{KAMAILIO_PORT}>;auth_pass=secret123;regint=600;"
                       "answermode=auto;audio_codecs=PCMU;ptime=20")
        # bob hears into a sink of its own, so nothing it plays reaches the callers' microphone
        start_baresip(tmp, "bob", bob_cfg, [bob_account], dict(os.environ, PULSE_SINK="farend"))
        if not wait_until(lambda: registrations(kam_log, ["bob"]) is not None, 10, 0.1):
            sys.exit("baresip bob did not register")
        time.sleep(1)

        results = {"core": {}, "baresip": {}}
        m2e = None
        if want("m2e"):
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            import mouth_ear_bench
            m2e = mouth_ear_bench.Setup(tmp, sys.modules[__name__])
            if not m2e.ok:
                log(f"  mouth-to-ear: no probe devices ({m2e.why})")
        for rnd in range(1, args.rounds + 1):
            order = ["core", "baresip"] if rnd % 2 else ["baresip", "core"]
            log(f"== round {rnd}/{args.rounds}: {' then '.join(order)}")
            for side in order:
                out = results[side]
                if want("calls"):
                    user = f"r{rnd}{side[0]}0"
                    s = Core(tmp, f"core-{rnd}", args.agent, "off") if side == "core" else \
                        Baresip(tmp, f"baresip-{rnd}", [user])
                    idle_and_calls(s, user, args, kam_log, out)
                    s.quit()
                    if side == "core":  # the canceller on, as the program sets it
                        user = f"r{rnd}e0"
                        s = Core(tmp, f"core-ec-{rnd}", args.agent, "on")
                        idle_and_calls(s, user, args, kam_log, out, "_ec", 1)
                        s.quit()
                if want("register"):
                    register_eight(tmp, side, rnd, args, kam_log, out)
                if m2e and m2e.ok:
                    mouth_ear_bench.run_side(m2e, tmp, side, rnd, args, kam_log, out)
                log(f"  {side}: " + ", ".join(f"{k} {v[-1]:.4g}" for k, v in out.items()))
            if want("window"):
                window_idle(tmp, rnd, args, kam_log, results["core"])
        if m2e:
            m2e.close()
        if want("erle"):
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            import echo_bench
            results["erle"] = echo_bench.run(tmp, args, sys.modules[__name__], kam_log)
        report(results, args.rounds)
    finally:
        stop_all()
        if args.keep:
            log(f"logs kept in {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
