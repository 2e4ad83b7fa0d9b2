#!/usr/bin/env bash
# A live corvel play, driven by keys in tmux, writes its log and trace. The log
# replayed twice through corvel render gives the same samples both times, and
# the replay breaks the same triggers and starts the same segments (beam, file,
# music time from the master's start) as the live performance did.
set -euo pipefail
corvel=$1
demo=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
# A sanitizer slows the live run several times over: a break then takes effect
# cycles after the time its log line says, and the replay's grid differs.
[ -z "${CORVEL_SANITIZED:-}" ] || { echo "SKIP: live timing is not held under a sanitizer"; exit 77; }
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
tmux -S "$sock" new-session -d -x 120 -y 40 \
  "$corvel play '$demo' --log live.script --trace live.jsonl --seconds 8; echo \$? >status"
for _ in $(seq 200); do
  tmux -S "$sock" capture-pane -p 2>/dev/null | grep -q '^ 3 ' && break
  sleep 0.1
done
keys() { sleep "$1"; tmux -S "$sock" send-keys "$2"; }
# Well inside their grids: Pads a bar, Bell a beat, Vibes an eighth.
keys 1.0 1; keys 1.5 3; keys 0.2 3; keys 1.3 2; keys 1.5 2
for _ in $(seq 200); do [ -s status ] && break; sleep 0.1; done
[ "$(cat status 2>/dev/null)" = 0 ] || { echo "corvel play failed"; cat live.script; exit 1; }

for run in 1 2; do
  "$corvel" render "$demo" --script live.script --out "replay$run.wav" \
      --trace "replay$run.jsonl" --seconds 8 >/dev/null
done
cmp replay1.wav replay2.wav || { echo "two replays of one log differ"; exit 1; }
python3 - live.jsonl replay1.jsonl <<'PY'
import json, sys
# The live work loop sees a key up to a cycle (more on a loaded machine) after
# the log's time, the replay's within one: a start may move by that much in
# music time, never to another grid point far away.
TOLERANCE = 96  # clocks: a 32nd note
def story(path):
    events = [json.loads(line) for line in open(path)]
    # From the master's own start: on a loaded machine the live start can come too
    # late for its planned time and take the late-start retry, and the grid follows it.
    song = next(e["start"] for e in events if e["event"] == "start")
    breaks = [(e["event"], e["source"], e["unit"], e["trigger"])
              for e in events if e["event"] in ("break", "release")]
    starts = [(e["beam"], e["file"], e["start"] - song) for e in events if e["event"] == "start"]
    return breaks, starts
live, replay = story(sys.argv[1]), story(sys.argv[2])
# Both end after 8 s, the live play on the wall clock: a start just at the end
# may fall in one and not the other.
def upto(starts, other):
    last = max((s[2] for s in other), default=0) + TOLERANCE
    return [s for s in starts if s[2] <= last]
live, replay = (live[0], upto(live[1], replay[1])), (replay[0], upto(replay[1], live[1]))
if live[0] != replay[0]:
    sys.exit(f"breaks differ:\n live   {live[0]}\n replay {replay[0]}")
same = len(live[1]) == len(replay[1]) and all(
    a[:2] == b[:2] and abs(a[2] - b[2]) <= TOLERANCE for a, b in zip(live[1], replay[1]))
if not same:
    sys.exit(f"starts differ:\n live   {live[1]}\n replay {replay[1]}")
exact = sum(a == b for a, b in zip(live[1], replay[1]))
print(f"{len(live[0])} breaks and releases alike; {len(live[1])} starts alike, {exact} to the clock")
PY
