#!/usr/bin/env bash
# corvel play --units through a real JACK server (the dummy driver, 64-frame
# periods): breaks scripted on a corvel-unit process sound, and each is timed
# from the unit's break to the first sample of its sound in the program's JACK
# output, heard by a client of our own (jack_onsets). Every break must sound.
#
#   play-jack-test.sh CORVEL CORVEL-UNIT JACK-ONSETS DEMO-DIR JACK-PROBE
# BREAKS (8), GAP_MS (400) and PERIOD (64) set the run; the benchmark runs it
# with more breaks under load. Prints the median, p99 and worst of the times and
# the xruns and under-runs seen; skips (77) where no JACK server can start.
set -euo pipefail
corvel=$1
unit=$2
onsets=$3
demo=$4
probe=$5
breaks=${BREAKS:-8}
gap=${GAP_MS:-400}
period=${PERIOD:-64}
# A server of our own from the shared pool (sets $work, $pids and the clean-up).
source "$(dirname "$0")/jack-lib.sh"
# The server may be slow to answer on a loaded machine; a hung look never blocks the run.
jlsp() { timeout 10 jack_lsp "$@"; }
start_jackd "$period"
cd "$work"

# One ordinary beam on no grid and no song (the demo's clap at unit 0 beam 0),
# so that its onsets stand alone.
write_hit_program "$demo"
mkdir units

lead=2000  # the play opens the units and the listener starts meanwhile
total_ms=$((lead + breaks * gap + 1000))
{
  for i in $(seq 0 $((breaks - 1))); do
    t=$((lead + i * gap))
    echo "$t unit 0 break 0"
    echo "$((t + gap / 2)) unit 0 release 0"
  done
} >breaks.script

play_seconds=$(( (total_ms + 3000) / 1000 ))
# A server that the whole suite loads may refuse a new client ("cannot notify add
# client"): play is started again, at most three times.
for attempt in 1 2 3; do
  CORVEL_UNIT_DIR=$work/units "$corvel" play "$work/Hit.xml" --units --api jack \
    --seconds "$play_seconds" < <(sleep $((play_seconds + 5))) >play.out 2>play.err &
  play_pid=$!
  pids+=($play_pid)
  mapfile -t ports < <(audio_ports | grep '^corvel:')
  [ ${#ports[@]} -gt 0 ] && break
  kill "$play_pid" 2>/dev/null || true
  wait "$play_pid" 2>/dev/null || true
done
[ ${#ports[@]} -gt 0 ] ||
  { echo "corvel play's ports never reached the system's playback ports:"; cat play.err; jlsp -c; exit 1; }

timeout 60 "$onsets" --seconds $(( (total_ms + 500) / 1000 )) --gap-ms $((gap / 4)) "${ports[@]}" >onsets.out &
listener=$!
pids+=($listener)
sleep 0.3
"$unit" --units 2 --dir "$work/units" --script breaks.script >unit.out
wait "$listener"
for _ in $(seq 100); do grep -q 'under-runs' play.out 2>/dev/null && ! kill -0 "$play_pid" 2>/dev/null && break; sleep 0.1; done

python3 - unit.out onsets.out play.out "$breaks" <<'PY'
import re, sys
unit, onsets, play, want = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
breaks = []
for line in open(unit):
    m = re.search(r'at ([0-9.]+)$', line)
    # The script's break lines show unit 0's beam 0 broken.
    if m and re.search(r'unit 0 \[[^]]*\] beams X', line):
        breaks.append(float(m.group(1)))
heard = [float(l.split()[1]) for l in open(onsets) if l.startswith('onset ')]
xruns = next((int(l.split()[1]) for l in open(onsets) if l.startswith('xruns ')), -1)
period = next((int(l.split()[1]) for l in open(onsets) if l.startswith('period ')), 0)
under = re.findall(r'under-runs (\d+)', open(play, errors='replace').read())
if len(breaks) != want:
    sys.exit(f"the unit made {len(breaks)} breaks, not {want}")
times = []
for b in breaks:
    after = [h for h in heard if h >= b]
    if not after or after[0] - b > 200:
        sys.exit(f"the break at {b:.1f} ms never sounded (onsets {heard})")
    times.append(after[0] - b)
times.sort()
def pct(p):
    return times[min(len(times) - 1, int(round(p / 100 * (len(times) - 1))))]
print(f"trigger to sound over {len(times)} breaks at {period}-frame periods: "
      f"median {pct(50):.1f} ms, p99 {pct(99):.1f} ms, worst {times[-1]:.1f} ms; "
      f"xruns {xruns}, corvel under-runs {under[-1] if under else '?'}")
PY
