#!/usr/bin/env bash
# The demo rendered twice from its script: the same samples both times, sound
# in the render and in the recording, and the recording kept after corvel exits.
set -euo pipefail
corvel=$1
registry=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in 1 2; do
  CORVEL_REGISTRY=$registry "$corvel" demo --out "$work/run$run" >"$work/run$run.txt"
  for f in performance.wav record.wav performance.jsonl timeline.png; do
    [ -s "$work/run$run/$f" ] || { echo "run $run made no $f"; cat "$work/run$run.txt"; exit 1; }
  done
done
cmp "$work/run1/performance.wav" "$work/run2/performance.wav" ||
  { echo "two renders of the demo differ"; exit 1; }
python3 - "$work/run1/performance.wav" "$work/run1/record.wav" <<'PY'
import array, sys, wave
for path in sys.argv[1:]:
    with wave.open(path) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    peak = max(map(abs, samples)) if samples else 0
    if peak == 0:
        sys.exit(f"{path} is silent")
    print(f"{path}: peak {peak}")
PY
grep -q 'sections' "$work/run1.txt" && grep -q 'render speed' "$work/run1.txt" ||
  { echo "no summary:"; cat "$work/run1.txt"; exit 1; }
echo "the demo renders the same twice, with sound in the render and the recording"
