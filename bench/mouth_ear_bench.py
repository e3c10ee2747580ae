"""Mouth-to-ear figures for bench/call_bench.py: a tone burst into the caller's source, the time
it is heard at the callee's sink; and the other way, into the callee's source, heard at the
caller's sink.

Both ends of the path are channels of one stereo null sink ("m2eprobe") on the private
PulseAudio server: the caller's source is the monitor of a mono remap sink onto its left channel
("m2emouth"), the callee (a baresip answering on its own devices) plays into a mono remap sink
onto its right channel ("m2eear"). Both reach the probe in the same render of the server, so a
recording of the probe's monitor holds the burst as the caller's capture got it (left) and as
the callee's sink played it (right) on one clock; the delay between the two onsets is the
mouth-to-ear time: the caller's capture, coding, the network, the callee's jitter buffer and
playback. The callee is the same for both sides, so the difference is the caller's: its capture
and sending one way, its jitter buffer and playback the other way (a second baresip callee
talks from the "m2emouth" monitor, and the caller plays into "m2eear").
"""
import math
import os
import statistics
import struct
import subprocess
import time
import wave

RATE = 16000  # of the probe's recording
BURST_S, PERIOD_S = 0.1, 0.6


def tone_bursts(path, count, rate=48000):
    """`count` bursts of 1 kHz at about -12 dBFS, BURST_S on, then silence to PERIOD_S."""
    frames = bytearray()
    for i in range(int((count * PERIOD_S + 0.5) * rate)):
        t = i / rate
        v = 0.25 * math.sin(2 * math.pi * 1000 * t) if (t % PERIOD_S) < BURST_S and t < count * PERIOD_S else 0.0
        frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def onsets(samples, threshold=2000, gap_s=0.3):
    """Sample indices where |x| first passes the threshold after at least gap_s below it."""
    out, last = [], -10 ** 9
    gap = int(gap_s * RATE)
    for i, x in enumerate(samples):
        if abs(x) >= threshold:
            if i - last > gap:
                out.append(i)
            last = i
    return out


def delays_ms(left, right):
    """For each onset on the left, the first onset on the right after it (within a period)."""
    out, heard = [], onsets(right)
    for a in onsets(left):
        b = next((b for b in heard if a <= b < a + PERIOD_S * RATE), None)
        if b is not None:
            out.append((b - a) * 1000.0 / RATE)
    return out


class Setup:
    """The probe devices and the callee; undone by close()."""

    def __init__(self, tmp, cb):
        self.cb, self.modules, self.ok, self.why = cb, [], False, ""
        for args in (["module-null-sink", "sink_name=m2eprobe", "channels=2", "rate=48000"],
                     ["module-remap-sink", "sink_name=m2emouth", "master=m2eprobe", "channels=1",
                      "channel_map=mono", "master_channel_map=front-left", "remix=no"],
                     ["module-remap-sink", "sink_name=m2eear", "master=m2eprobe", "channels=1",
                      "channel_map=mono", "master_channel_map=front-right", "remix=no"]):
            r = subprocess.run(["pactl", "load-module"] + args, capture_output=True, text=True)
            if r.returncode != 0:
                self.why = f"{args[0]}: {r.stderr.strip()}"
                return
            self.modules.append(r.stdout.strip())
        self.burst = os.path.join(tmp, "bursts.wav")
        self.count = 8
        tone_bursts(self.burst, self.count)
        cfg = cb.baresip_config(os.path.join(cb.PEERS, "baresip-config"), 5088, 4448, "10600-10700",
                                {"audio_player": "alsa,pulse", "audio_source": "alsa,pulse",
                                 "audio_alert": "alsa,null"})
        env = dict(os.environ, PULSE_SINK="m2eear", PULSE_SOURCE="silence")
        self.callees = [cb.start_baresip(tmp, "m2e-ear", cfg,
                                         ["<sip:ear@127.0.0.1:5088>;regint=0;answermode=auto;catchall=yes;"
                                          "audio_codecs=PCMU;ptime=20"], env)]
        cfg = cb.baresip_config(os.path.join(cb.PEERS, "baresip-config"), 5092, 4452, "10800-10900",
                                {"audio_player": "alsa,pulse", "audio_source": "alsa,pulse",
                                 "audio_alert": "alsa,null"})
        env = dict(os.environ, PULSE_SINK="farend", PULSE_SOURCE="m2emouth.monitor")
        self.callees.append(cb.start_baresip(tmp, "m2e-talker", cfg,
                                             ["<sip:talker@127.0.0.1:5092>;regint=0;answermode=auto;"
                                              "catchall=yes;audio_codecs=PCMU;ptime=20"], env))
        if not all(cb.wait_until(lambda: cb.port_open(p), 10, 0.1) for p in (4448, 4452)):
            self.why = "the callees did not start"
            return
        self.ok = True

    def close(self):
        for p in getattr(self, "callees", []):
            self.cb.stop(p)
        for m in reversed(self.modules):
            subprocess.run(["pactl", "unload-module", m], capture_output=True)


def measure(setup, tmp, subject, user, kam_log, tag, callee):
    """One call from `subject` to `callee`; the median mouth-to-ear delay (ms) or None, and
    a line that says what was seen."""
    cb = setup.cb
    if not subject.register_one(user, kam_log):
        return None, "not registered"
    if isinstance(subject, cb.Baresip):
        subject.calls = []
    call = subject.dial(callee)
    if not cb.wait_until(lambda: subject.connected(call), 15, 0.01):
        return None, "the call did not connect"
    # As for the CPU windows: the media path runs once the device is open and its start is over.
    cb.wait_until(lambda: cb.sound_open(subject.pid()), 10, 0.02)
    time.sleep(2.5)
    rec = os.path.join(tmp, f"m2e-{tag}.raw")
    parec = cb.start(["parec", "--device=m2eprobe.monitor", f"--rate={RATE}", "--channels=2",
                      "--format=s16le", "--raw", "--latency-msec=10", rec])
    time.sleep(0.3)
    play = cb.start(["paplay", "-d", "m2emouth", setup.burst])
    play.wait(setup.count * PERIOD_S + 5)
    time.sleep(0.5)
    cb.stop(parec)
    subject.hangup(call)
    cb.wait_until(lambda: subject.closed(call), 10)
    with open(rec, "rb") as f:
        data = f.read()
    pcm = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 4 * 4])
    left, right = list(pcm[0::2]), list(pcm[1::2])
    d = delays_ms(left, right)
    if not d:
        return None, f"no burst heard ({len(onsets(left))} sent)"
    return statistics.median(d), (f"{len(d)}/{len(onsets(left))} bursts heard, "
                                  f"{min(d):.1f}-{max(d):.1f} ms")


def run_side(setup, tmp, side, rnd, args, kam_log, out):
    """The subject's mouth-to-ear into `out`: as the talker with the canceller off (and for the
    core on too), and as the listener. The subject opens the server's default devices, set here
    for each case."""
    cb = setup.cb
    def default(kind):
        return subprocess.run(["pactl", f"get-default-{kind}"], capture_output=True,
                              text=True).stdout.strip()
    def set_default(kind, name):
        subprocess.run(["pactl", f"set-default-{kind}", name], capture_output=True)
    prev = default("source"), default("sink")
    cases = [("mouth_to_ear_ms", "off", "m2emouth.monitor", prev[1], "sip:ear@127.0.0.1:5088"),
             ("mouth_to_ear_ms_ec", "on", "m2emouth.monitor", prev[1], "sip:ear@127.0.0.1:5088"),
             ("ear_ms", "off", prev[0], "m2eear", "sip:talker@127.0.0.1:5092")]
    if side != "core":
        cases = [c for c in cases if c[1] == "off"]
    try:
        for n, (key, ec, source, sink, callee) in enumerate(cases):
            set_default("source", source)
            set_default("sink", sink)
            user = f"r{rnd}{'e' if side == 'core' and ec == 'on' else side[0]}{9 + n}"
            tag = f"{side}-{key}-{rnd}"
            subject = cb.Core(tmp, f"m2e-{tag}", args.agent, ec) \
                if side == "core" else cb.Baresip(tmp, f"m2e-{tag}", [user])
            ms, seen = measure(setup, tmp, subject, user, kam_log, tag, callee)
            subject.quit()
            cb.log(f"  {side} {key}: " + (f"{ms:.1f} ms" if ms is not None else "-") + f" ({seen})")
            if ms is not None:
                out.setdefault(key, []).append(ms)
    finally:
        set_default("source", prev[0])
        set_default("sink", prev[1])
