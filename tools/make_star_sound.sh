#!/usr/bin/env bash
# Makes the stage banner's chime (data/client/star.wav): three rising bell tones, 16-bit mono, 22050 Hz.
# Run once by hand when the sound changes; the file is committed. Needs only python3.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - data/client/star.wav <<'PY'
import math, struct, sys, wave

rate = 22050
notes = [(0.00, 784.0), (0.18, 988.0), (0.36, 1319.0)]  # G5, B5, E6
length = 1.2
samples = [0.0] * int(rate * length)
for start, freq in notes:
    first = int(start * rate)
    for i in range(first, len(samples)):
        t = (i - first) / rate
        envelope = math.exp(-4.0 * t) * min(1.0, t * 200.0)
        samples[i] += envelope * (math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t))
peak = max(abs(s) for s in samples) or 1.0
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(b"".join(struct.pack("<h", int(32000 * 0.8 * s / peak)) for s in samples))
PY
