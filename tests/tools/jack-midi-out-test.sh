#!/usr/bin/env bash
# A beam's MIDI output through JACK: corvel play of the demo, whose Lead beam
# names the MIDI port "Corvel Demo Out", makes that a JACK MIDI port of its
# client and connects it to jack_midi_dump. The dump gets every note-on and
# note-off the trace says the beam sent, in order (a release of a key before
# its strike at one frame); a probe of ours on the same port, which reads the
# time JACK hears each frame at, finds each within one period of its time.
corvel=$1
unit=$2
demo=$3
probe=$4
. "$(dirname "$0")/jack-lib.sh"
start_jackd 64
cd "$work"
background dump.txt stdbuf -oL jack_midi_dump -a
wait_for_port midi-monitor:input
"$corvel" ports >ports.txt
grep -qxF midi-monitor:input ports.txt || { echo "corvel ports lists no JACK port:"; cat ports.txt; exit 1; }
# Lead (unit 0 beam 6) plays a melody while held.
printf '1000 break 6\n3500 release 6\n' >lead.script
# The probe connects itself once play has made the port.
background probe.txt "$probe" record "corvel-midi:Corvel Demo Out" 6
play_units "$corvel" "$unit" "$demo" lead.script 6 --trace trace.jsonl \
  --port "Corvel Demo Out=midi-monitor:input"
sleep 0.5
python3 - dump.txt probe.txt trace.jsonl <<'PY' || { echo "the server said:"; tail -5 jackd.log; exit 1; }
import json, re, statistics, sys
PERIOD_MS = 64 / 44.1
def notes(rows):
    return [r for r in rows if r[1] & 0xE0 == 0x80]
dump = notes([(int(m[1]), int(m[2], 16), int(m[3], 16), int(m[4], 16)) for m in
              (re.match(r"\s*(\d+):\s+([0-9a-f]{2})\s+([0-9a-f]{2})\s+([0-9a-f]{2})", l)
               for l in open(sys.argv[1])) if m])
heard = notes([(int(w[1]) / 1000, int(w[2], 16), int(w[3], 16), int(w[4], 16)) for w in
               (l.split() for l in open(sys.argv[2])) if w and w[0] == "midi"])
sent = []
for line in open(sys.argv[3]):
    e = json.loads(line)
    if e["event"] == "midi" and e["port"] == "Corvel Demo Out" and e["message"] & 0xE0 == 0x80:
        m = e["message"]
        sent.append((e["due"], m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0xFF))
if len(sent) < 6:
    sys.exit(f"the trace holds {len(sent)} notes of Lead; the beam did not play")
if [d[1:] for d in dump] != [s[1:] for s in sent]:
    sys.exit(f"the dump's notes differ from the trace's:\n dump  {[d[1:] for d in dump]}\n trace {[s[1:] for s in sent]}")
# The probe connects itself once the port exists; on a loaded machine that may
# be after the first notes went out, so what it heard is the trace's last notes.
timed = sent[len(sent) - len(heard):]
if len(heard) < 4 or [h[1:] for h in heard] != [s[1:] for s in timed]:
    sys.exit(f"the probe heard other notes than the trace's: {heard}")
# The clocks count from different starts: each event against the run's offset.
offsets = [h[0] - s[0] for h, s in zip(heard, timed)]
base = statistics.median(offsets)
worst = max(abs(o - base) for o in offsets)
if worst > PERIOD_MS:
    sys.exit(f"an event left {worst:.2f} ms from its time (more than one period): " +
             " ".join(f"{o - base:.2f}" for o in offsets))
ons = sum(1 for s in sent if s[1] & 0xF0 == 0x90 and s[3])
print(f"{len(dump)} note events through JACK ({ons} strikes), in order; "
      f"the farthest of {len(heard)} timed {worst * 1000:.0f} us from its time")
PY
