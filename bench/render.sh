#!/usr/bin/env bash
# Renders one MIDI file with `corvel midi` and with `fluidsynth -F` (same sound
# font, reverb and chorus off on both, 44100 Hz, 16-bit), several runs each in
# one go, and prints our time / theirs.
#   bench/render.sh [BUILD_DIR] [RUNS] [SECONDS]
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
seconds=${3:-60}
corvel=$build/tools/corvel/corvel
gen=$build/bench/render/bench_render_midi
font=/usr/share/sounds/sf2/default-GM.sf2
[ -e "$font" ] || font=/usr/share/sounds/sf2/TimGM6mb.sf2
for tool in "$corvel" "$gen"; do
  [ -x "$tool" ] || { echo "render.sh: build first ($tool missing)"; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "render.sh: fluidsynth is not installed"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$gen" "$tmp/bench.mid" "$seconds" >/dev/null

now() { date +%s.%N; }
# fluidsynth renders until its last voice has died away: ours renders as long.
fluidsynth -ni -q -F "$tmp/theirs.wav" -r 44100 -O s16 -T wav -R 0 -C 0 -g 0.2 \
  "$font" "$tmp/bench.mid" >/dev/null 2>&1
bytes=$(stat -c %s "$tmp/theirs.wav")
length=$(echo "($bytes - 44) / 4 / 44100" | bc -l)
ours=0
theirs=0
for i in $(seq "$runs"); do
  t0=$(now)
  "$corvel" midi "$tmp/bench.mid" --out "$tmp/ours.wav" --soundfont "$font" --seconds "$length" >/dev/null
  t1=$(now)
  fluidsynth -ni -q -F "$tmp/theirs.wav" -r 44100 -O s16 -T wav -R 0 -C 0 -g 0.2 \
    -o synth.polyphony=100 -o synth.cpu-cores=1 "$font" "$tmp/bench.mid" >/dev/null 2>&1
  t2=$(now)
  a=$(echo "$t1 - $t0" | bc -l)
  b=$(echo "$t2 - $t1" | bc -l)
  printf 'run %d: corvel %.3f s, fluidsynth %.3f s\n' "$i" "$a" "$b"
  ours=$(echo "$ours + $a" | bc -l)
  theirs=$(echo "$theirs + $b" | bc -l)
done
printf 'sound font: %s, %s s of music (%.2f s rendered), %d runs\n' "$font" "$seconds" "$length" "$runs"
printf 'total: corvel %.3f s, fluidsynth %.3f s\n' "$ours" "$theirs"
printf 'ratio (ours / theirs): %.3f\n' "$(echo "$ours / $theirs" | bc -l)"
