#!/usr/bin/env bash
# Trigger to sound of live play through JACK, on a loaded machine: corvel play
# --units --api jack on a dummy server at 64-frame periods, 50 breaks of a
# corvel-unit process 1.2 s apart (a minute), with `stress` busy on every core.
# Prints the median and p99 from each break to the first sample of its sound in
# the program's JACK output, and the xruns and under-runs of that minute.
#
#   bench/live/trigger-to-sound.sh [BUILD-DIR]     (default build/ci)
# LOAD=0 runs it on an idle machine; PERIOD, BREAKS and GAP_MS change the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/ci}
export BREAKS=${BREAKS:-50} GAP_MS=${GAP_MS:-1200} PERIOD=${PERIOD:-64}
load=${LOAD:-1}
stress_pid=
if [ "$load" = 1 ]; then
  command -v stress >/dev/null || { echo "stress is not installed (scripts/install-deps)"; exit 1; }
  stress -c "$(nproc)" -t 600 >/dev/null 2>&1 &
  stress_pid=$!
  trap 'kill $stress_pid 2>/dev/null || true' EXIT
fi
echo "load: $([ "$load" = 1 ] && echo "stress -c $(nproc)" || echo none); $(nproc) cores"
"$here/tests/tools/play-jack-test.sh" "$build/tools/corvel/corvel" \
  "$build/tools/corvel-unit/corvel-unit" "$build/tests/tools/jack_onsets" "$build/examples/demo" \
  "$build/tests/fixtures/corvel_jack_probe"
