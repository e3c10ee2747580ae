#!/usr/bin/env python3
"""Writes the two embedded sounds, deterministically (no randomness, fixed lengths):

ring.wav  16000 Hz, mono, 16-bit PCM, 47270 frames (about 2.95 s): silence up to 0.76 s, a
          ring of 0.9 s (520 Hz with overtones, a fast tremolo), then silence; played in a loop
          it rings once every 2.95 s.
test.wav  8000 Hz, mono, 16-bit PCM, 51643 frames (about 6.46 s) of continuous sound: a tone
          gliding smoothly between 400 and 800 Hz.

The wave module writes the canonical 44-byte header (RIFF, a 16-byte "fmt " chunk, "data").
Usage: make-sounds.py [OUTPUT_DIR] (default: the directory of this script).
"""
import math
import os
import struct
import sys
import wave


def write_wav(path, rate, samples):
    frames = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(s))))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def envelope(i, n, attack, release):
    if i < attack:
        return i / attack
    if i > n - release:
        return max(0.0, (n - i) / release)
    return 1.0


def ring():
    rate, total = 16000, 47270
    start, length = 12160, 14400  # 0.76 s of silence, 0.9 s of ring
    out = []
    for i in range(total):
        k = i - start
        if 0 <= k < length:
            t = k / rate
            tone = (math.sin(2 * math.pi * 520 * t)
                    + 0.45 * math.sin(2 * math.pi * 1040 * t)
                    + 0.2 * math.sin(2 * math.pi * 1560 * t))
            tremolo = 0.75 + 0.25 * math.sin(2 * math.pi * 20 * t)
            env = envelope(k, length, 320, 1600)
            out.append(0.5 * 32767 / 1.65 * tone * tremolo * env)
        else:
            out.append(0.0)
    return rate, out


def test_tone():
    rate, total = 8000, 51643
    out = []
    phase = 0.0
    for i in range(total):
        t = i / rate
        freq = 600 + 200 * math.sin(2 * math.pi * t / 3.0)  # 400..800 Hz, one glide per 3 s
        phase += 2 * math.pi * freq / rate
        env = envelope(i, total, 400, 400)
        out.append(0.4 * 32767 * math.sin(phase) * env)
    return rate, out


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in (("ring.wav", ring), ("test.wav", test_tone)):
        rate, samples = make()
        write_wav(os.path.join(outdir, name), rate, samples)


if __name__ == "__main__":
    main()
