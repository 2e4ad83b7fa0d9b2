#!/usr/bin/env bash
# The studio's latencies on a private jackd -d dummy -p 64 (44.1 kHz):
#   MIDI in to sound: a probe plays 50 notes into corvel play --midi-in (a
#     one-shot clap on no grid, on unit 0's beam 0) and hears the first
#     sample of each clap on the program's audio ports;
#   beam start to MIDI out: the demo's Lead beam held five times, every note-on
#     and note-off it sends through its JACK MIDI port; each note as heard by the probe against
#     the time the trace says it was due (from the run's median offset: the
#     trace's clock and the probe's start apart).
# Median and p99 of each.
#   bench/studio/jack-latency.sh BUILD-DIR [PLAY-OPTIONS...]   (e.g. build/ci --latency 10)
set -euo pipefail
build=$(cd "${1:?usage: jack-latency.sh BUILD-DIR [PLAY-OPTIONS...]}" && pwd)
shift
corvel=$build/tools/corvel/corvel
unit=$build/tools/corvel-unit/corvel-unit
probe=$build/tests/fixtures/corvel_jack_probe
demo=$build/examples/demo
. "$(dirname "$0")/../../tests/tools/jack-lib.sh"
start_jackd 64
cd "$work"

write_hit_program "$demo"
mkdir units
background in.log env CORVEL_UNIT_DIR="$work/units" "$corvel" play Hit.xml --api jack --units --midi-in \
  --trace in.jsonl --seconds 26 "$@"
hit=${pids[-1]}
wait_for_port corvel-midi:midi_in
mapfile -t audio < <(audio_ports)
sleep 1
"$probe" notes corvel-midi:midi_in 36 50 400 21 "${audio[@]}" >in.txt

# Until its client (and name) is gone.
while kill -0 "$hit" 2>/dev/null; do sleep 0.2; done
# Lead's melody, held five times.
for i in 0 1 2 3 4; do
  printf '%d break 6\n%d release 6\n' $((500 + i * 3500)) $((3500 + i * 3500))
done >lead.script
background out.txt "$probe" record "corvel-midi:Corvel Demo Out" 24
play_units "$corvel" "$unit" "$demo/Demo.xml" lead.script 19 --trace out.jsonl "$@"
sleep 1

python3 - in.txt out.txt out.jsonl <<'PY'
import json, sys
def stats(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2], xs[min(len(xs) - 1, int(len(xs) * 0.99))]
notes, onsets = [], []
for w in (l.split() for l in open(sys.argv[1])):
    if w and w[0] == "note": notes.append(int(w[1]) / 1000)
    if w and w[0] == "onset": onsets.append(int(w[1]) / 1000)
lat = [o - n for n in notes for o in [next((o for o in onsets if n < o < n + 400), None)] if o]
med, p99 = stats(lat)
print(f"MIDI in to sound: {len(lat)} of {len(notes)} notes heard; median {med:.1f} ms, p99 {p99:.1f} ms")
heard = [(int(w[1]) / 1000, int(w[2], 16)) for w in (l.split() for l in open(sys.argv[2]))
         if w and w[0] == "midi" and int(w[2], 16) & 0xE0 == 0x80]
due = [e["due"] for e in (json.loads(l) for l in open(sys.argv[3]))
       if e["event"] == "midi" and e["port"] == "Corvel Demo Out" and e["message"] & 0xE0 == 0x80]
n = min(len(heard), len(due))
if n == 0:
    sys.exit("no MIDI out heard")
offsets = [heard[i][0] - due[i] for i in range(n)]
base = sorted(offsets)[n // 2]
dev = [abs(o - base) for o in offsets]
med, p99 = stats(dev)
print(f"beam start to MIDI out: {n} events; from their music time median {med * 1000:.0f} us, "
      f"p99 {p99 * 1000:.0f} us (one period: 1451 us)")
PY
