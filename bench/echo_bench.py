"""Echo figures for bench/call_bench.py: what the far end hears of its own voice.

On the private PulseAudio server a loopback module routes the caller's speaker (the "speaker"
sink's monitor) into its microphone (the "mic" sink) with a delay, as a room would. A far end
(a baresip answering on its own sinks) sends speech-like bursts; what it receives is recorded
from its sink's monitor. Each second of the call is printed as the level of that return against
the level of the voice sent, in dB; the echo return loss enhancement (ERLE) is the canceller-off
return minus the canceller-on return. With the canceller off the loop must show the echo, or the
figure means nothing.
"""
import math
import os
import struct
import subprocess
import time
import wave

RATE = 8000  # what is recorded and analysed; the call's codec rate


def speech_like(path, seconds, rate=48000):
    """Voiced bursts (a gliding 110-220 Hz fundamental with falling harmonics), 400 ms on,
    300 ms off, at about -14 dBFS while on."""
    frames = bytearray()
    phase = 0.0
    for i in range(int(seconds * rate)):
        t = i / rate
        on = (t % 0.7) < 0.4
        f0 = 110 + 110 * (0.5 + 0.5 * math.sin(2 * math.pi * 0.9 * t))
        phase += 2 * math.pi * f0 / rate
        v = 0.0
        if on:
            env = math.sin(math.pi * (t % 0.7) / 0.4)
            v = env * sum(math.sin(k * phase) / k for k in range(1, 16)) * 0.25
        frames += struct.pack("<h", int(max(-1.0, min(1.0, v)) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def rms_db(samples):
    if not samples:
        return -120.0
    p = sum(x * x for x in samples) / len(samples)
    return 10 * math.log10(p / (32768.0 ** 2)) if p > 0 else -120.0


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def per_second(samples, start, seconds):
    return [rms_db(samples[int((start + s) * RATE): int((start + s + 1) * RATE)])
            for s in range(int(seconds))]


def run(tmp, args, cb, kam_log):
    lines = ["== echo: speaker -> microphone loop on the sound server, 100 ms delay; the far end "
             "sends voiced bursts; level of its own voice coming back, dB against what it sent, "
             "per second of the call"]
    voice = os.path.join(tmp, "voice.wav")
    seconds = max(4, int(args.erle_seconds))
    speech_like(voice, seconds + 2)
    loop = subprocess.run(["pactl", "load-module", "module-loopback", "source=speaker.monitor",
                           "sink=mic", "latency_msec=100", "source_dont_move=true",
                           "sink_dont_move=true"], capture_output=True, text=True)
    if loop.returncode != 0:
        return lines + ["  no loopback module: " + loop.stderr.strip()]
    far_cfg = cb.baresip_config(os.path.join(cb.PEERS, "baresip-config"), 5084, 4446, "10400-10500",
                                {"audio_player": "alsa,pulse", "audio_source": "alsa,pulse",
                                 "audio_alert": "alsa,null"})
    far_env = dict(os.environ, PULSE_SINK="farend", PULSE_SOURCE="farvoice.monitor")
    far = cb.start_baresip(tmp, "far", far_cfg,
                           ["<sip:far@127.0.0.1:5084>;regint=0;answermode=auto;catchall=yes;"
                            "audio_codecs=PCMU;ptime=20"], far_env)
    cb.wait_until(lambda: cb.port_open(4446), 10, 0.1)
    results = {}
    cases = [("core, canceller off", "core", "off"), ("core, canceller 0xC0 on", "core", "on"),
             ("baresip (no canceller)", "baresip", None)]
    for label, side, ec in cases:
        user = f"r0{side[0]}{len(results) + 1}"
        subject = cb.Core(tmp, f"echo-{len(results)}", args.agent, ec) if side == "core" \
            else cb.Baresip(tmp, f"echo-{len(results)}", [user])
        if not subject.register_one(user, kam_log):
            lines.append(f"  {label}: not registered")
            subject.quit()
            continue
        if side == "baresip":
            subject.calls = []
        call = subject.dial("sip:far@127.0.0.1:5084")
        if not cb.wait_until(lambda: subject.connected(call), 15, 0.01):
            lines.append(f"  {label}: the call did not connect")
            subject.quit()
            continue
        time.sleep(0.3)
        rec = os.path.join(tmp, f"echo-{len(results)}.raw")
        parec = cb.start(["parec", "--device=farend.monitor", f"--rate={RATE}", "--channels=1",
                          "--format=s16le", "--raw", "--latency-msec=20", rec])
        time.sleep(0.2)
        play = cb.start(["paplay", "-d", "farvoice", voice])
        time.sleep(seconds + 2)  # more than analysed: the recording's tail is lost
        cb.stop(play)
        cb.stop(parec)
        subject.hangup(call)
        cb.wait_until(lambda: subject.closed(call), 10)
        subject.quit()
        got = read_raw(rec)
        # The recording began 0.2 s before the voice; seconds of the voice from there.
        whole = int(len(got) / RATE - 0.2)
        results[label] = per_second(got, 0.2, min(int(seconds), whole))
    cb.stop(far)
    subprocess.run(["pactl", "unload-module", loop.stdout.strip()], capture_output=True)

    sent = rms_db(read_raw_wave(voice))
    lines.append(f"  the voice sent: {sent:.1f} dBFS; columns: second 1, 2, ... of the call")
    for label, levels in results.items():
        lines.append(f"  {label:26s} " + " ".join(f"{v - sent:6.1f}" for v in levels))
    off, on = results.get("core, canceller off"), results.get("core, canceller 0xC0 on")
    if off and on:
        after = [a - b for a, b in zip(off[2:], on[2:])]
        if after:
            lines.append(f"  ERLE after 2 s (off minus on, mean of seconds 3..{len(after) + 2}): "
                         f"{sum(after) / len(after):.1f} dB (goal: at least 20 dB)")
    return lines


def read_raw_wave(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(frames) // 2), frames))
