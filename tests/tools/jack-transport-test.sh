#!/usr/bin/env bash
# The song's tempo and bar shared: corvel play --transport master makes its
# client JACK's timebase master. jack_showtime sees the transport roll with the
# song, in 4/4 bars that count up; a probe of ours reads the server's tempo,
# which follows the tempo keys pressed during play from the program's tempo to
# the traced one. The MIDI clock on our port "clock" ticks 24 times a quarter
# note at the tempo of the moment and stops with the song (the shared beam,
# key space, stops it).
corvel=$1
demo=$3
probe=$4
. "$(dirname "$0")/jack-lib.sh"
start_jackd 64
cd "$work"
mkdir units
background show.txt stdbuf -oL jack_showtime
background position.txt "$probe" position 14
# Keys from a pipe, timed from when play is up: four tempo keys, then the
# shared beam broken and released twice, which stops the song.
mkfifo keys
exec 3<>keys  # read and write: opening it blocks no one
background play.log env CORVEL_UNIT_DIR="$work/units" "$corvel" play "$demo" --api jack --units \
  --transport master --midi-clock clock --trace trace.jsonl --seconds 10 <keys
play=${pids[-1]}
wait_for_port corvel-midi:clock
# The clock's listener joins in the song's second bar.
for _ in $(seq 200); do grep -q "^position [0-9]* 2 .*rolling" position.txt && break; sleep 0.05; done
background clock.txt "$probe" record corvel-midi:clock 10
sleep 3
printf '....' >&3
sleep 0.5
printf '  ' >&3
sleep 3
printf '  ' >&3
for _ in $(seq 150); do kill -0 "$play" 2>/dev/null || break; sleep 0.1; done
exec 3>&-
sleep 0.5
python3 - show.txt position.txt clock.txt trace.jsonl <<'PY'
import json, re, statistics, sys
bbt = [tuple(map(int, m.groups())) for m in
       (re.search(r"Rolling\s+BBT:\s+(\d+)\|(\d+)\|(\d+)", l) for l in open(sys.argv[1])) if m]
if not bbt:
    sys.exit("jack_showtime never saw the transport roll with a bar and beat")
bars = sorted({b for b, _, _ in bbt})
beats = sorted({b for _, b, _ in bbt})
if bars[-1] < 3 or bars != list(range(1, bars[-1] + 1)) or beats != [1, 2, 3, 4]:
    sys.exit(f"jack_showtime saw bars {bars} and beats {beats}")
positions = [l.split() for l in open(sys.argv[2]) if l.startswith("position")]
bpms = [float(p[5]) for p in positions if p[6] == "rolling"]
tempos = [e for e in (json.loads(l) for l in open(sys.argv[4])) if e["event"] == "tempo"]
final = tempos[-1]["bpm"]
changed = [b for b in bpms if abs(b - final) < 0.01]
before = [b for b in bpms if abs(b - final) >= 0.01]
# (A period the master missed on a loaded machine may show the tempo before once more.)
if not changed or not before or bpms.index(before[0]) > bpms.index(changed[0]) or \
        abs(bpms[-1] - final) >= 0.01:
    sys.exit(f"the server's tempo did not follow the tempo keys to {final}: {sorted(set(bpms))}")
midi = [w for w in (l.split() for l in open(sys.argv[3])) if w[0] == "midi"]
clock = [(w[2], int(w[1]) / 1000) for w in midi]
kinds = "".join({"f8": "", "fc": "S", "fa": "A", "f2": "P", "fb": "C"}.get(k, "?") for k, _ in clock)
# The probe connects once the song plays: it gets the song's position and a
# Continue (no Start), then the ticks, then the Stop.
if kinds != "PCS":
    sys.exit(f"a listener joining mid-song should get a position, a Continue, then the Stop: {kinds}")
spp = next(w for w in midi if w[2] == "f2")
sixteenths = int(spp[3], 16) | int(spp[4], 16) << 7
cont = next(i for i, (k, _) in enumerate(clock) if k == "fb")
resumed = next(t for k, t in clock[cont:] if k == "f8")
# Where the transport (whose bar and beat the song's tempo drives) stood at that tick.
near = min((p for p in positions if p[6] == "rolling"), key=lambda p: abs(int(p[1]) / 1000 - resumed))
bar, beat, tick = int(near[2]), int(near[3]), int(near[4])
there = ((bar - 1) * 4 + beat - 1) * 768 + tick + (resumed - int(near[1]) / 1000) * float(near[5]) / 60000 * 768
if abs(sixteenths * 192 - there) > 192:
    sys.exit(f"the song position said sixteenth {sixteenths} ({sixteenths * 192} clocks); "
             f"the transport stood at {there:.0f} clocks")
stop = next(t for k, t in clock if k == "fc")
ticks = [t for k, t in clock if k == "f8"]
if len(ticks) < 48 or ticks[-1] > stop:
    sys.exit(f"the MIDI clock ticked {len(ticks)} times, the last after the stop")
gaps = [b - a for a, b in zip(ticks, ticks[1:])]
want_before, want_after = 60000 / 24 / before[-1], 60000 / 24 / final
first, last = statistics.median(gaps[:24]), statistics.median(gaps[-24:])
# 3 %: JACK's estimate of when a frame is heard wanders on a loaded machine; the
# two tempos lie 13 % apart.
if abs(first / want_before - 1) > 0.03 or abs(last / want_after - 1) > 0.03:
    sys.exit(f"clock ticks {first:.3f} then {last:.3f} ms apart; "
             f"{want_before:.3f} and {want_after:.3f} wanted")
print(f"transport rolled through bars {bars[0]}..{bars[-1]} in 4/4; the server's tempo "
      f"{before[-1]:.3f} then {final:.3f} BPM; the clock {len(ticks)} ticks "
      f"{first:.3f} then {last:.3f} ms apart, then stopped with the song; a late listener "
      f"resumed at sixteenth {sixteenths} (the transport at {there / 192:.2f})")
PY
