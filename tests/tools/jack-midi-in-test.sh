#!/usr/bin/env bash
# A MIDI controller as a unit: corvel play --midi-in takes a probe of ours
# (playing a pad controller's first pad, note 36) through its JACK MIDI input.
# The trace shows each note-on as a break and each note-off as a release of
# unit 0's beam 0, with the MIDI input's source, at the note's time (within a
# few work cycles); the beam starts its sound for every break, and the probe
# hears each sound begin on the program's audio ports after its note.
corvel=$1
demo=$3
probe=$4
. "$(dirname "$0")/jack-lib.sh"
start_jackd 64
cd "$work"
write_hit_program "$(dirname "$demo")"
mkdir units
background play.log env CORVEL_UNIT_DIR="$work/units" "$corvel" play Hit.xml --api jack --units --midi-in \
  --trace trace.jsonl --seconds 14
wait_for_port corvel-midi:midi_in
mapfile -t audio < <(audio_ports)
[ ${#audio[@]} -gt 0 ] || { echo "corvel play plays into no JACK port"; jack_lsp -c; exit 1; }
# The sound device's start-up settles first.
sleep 2
"$probe" notes corvel-midi:midi_in 36 10 500 6.5 "${audio[@]}" >probe.txt 2>&1 ||
  { echo "the probe failed:"; cat probe.txt; exit 1; }
for _ in $(seq 100); do grep -q '"release"' trace.jsonl 2>/dev/null && ! kill -0 "${pids[-1]}" 2>/dev/null && break; sleep 0.1; done
python3 - probe.txt trace.jsonl <<'PY'
import json, statistics, sys
TOLERANCE_MS = 100  # the 5 ms work loop, and a loaded machine's scheduling
notes, onsets = [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w and w[0] == "note": notes.append(int(w[1]) / 1000)
    if w and w[0] == "onset": onsets.append(int(w[1]) / 1000)
events = [json.loads(l) for l in open(sys.argv[2])]
breaks = [e["t"] for e in events if e["event"] == "break" and e["source"] == 16]
releases = [e for e in events if e["event"] == "release" and e["source"] == 16]
starts = [e for e in events if e["event"] == "start" and e["beam"] == "Hit"]
if len(notes) != 10:
    sys.exit(f"the probe played {len(notes)} notes")
if len(breaks) != len(notes) or len(releases) != len(notes):
    sys.exit(f"{len(notes)} notes gave {len(breaks)} breaks and {len(releases)} releases")
if any((e["unit"], e["trigger"]) != (0, 0) for e in events
       if e["event"] in ("break", "release") and e["source"] == 16):
    sys.exit("a note broke another position than unit 0's beam 0")
offsets = [b - n for b, n in zip(breaks, notes)]
base = statistics.median(offsets)
late = max(abs(o - base) for o in offsets)
if late > TOLERANCE_MS:
    sys.exit(f"a break came {late:.1f} ms from its note: " + " ".join(f"{o - base:.1f}" for o in offsets))
if len(starts) != len(notes):
    sys.exit(f"{len(breaks)} breaks started {len(starts)} sounds")
# Each sound after its note, before the next one.
heard = [next((o for o in onsets if n < o < n + 500), None) for n in notes]
if None in heard:
    sys.exit(f"no sound followed note {heard.index(None) + 1}: notes {notes} onsets {onsets}")
lat = sorted(h - n for h, n in zip(heard, notes))
print(f"{len(breaks)} breaks and releases from MIDI, each within {late:.1f} ms of its note; "
      f"sound {lat[len(lat) // 2]:.1f} ms after the note (median)")
PY
