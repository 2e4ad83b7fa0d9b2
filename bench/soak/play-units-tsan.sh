#!/usr/bin/env bash
# Live `corvel play --units` on the wall clock for SECONDS (ten minutes), fed by
# two corvel-unit processes whose scripts break and release every beam of their
# unit, all three built with the thread sanitizer. Prints the breaks and starts
# play traced per unit and every ThreadSanitizer report; none is the pass (exit 0).
#   bench/soak/play-units-tsan.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/tsan}
seconds=${2:-600}
corvel=$build/tools/corvel/corvel
unit=$build/tools/corvel-unit/corvel-unit
for tool in "$corvel" "$unit"; do
  [ -x "$tool" ] || { echo "play-units-tsan.sh: build the tsan preset first ($tool)"; exit 1; }
done
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/units"
# A break and a release every 40..400 ms on some beam of the unit, to the end.
for name in a b; do
  python3 - "$seconds" "$name" >"$work/$name.units" <<'PY'
import random, sys
seconds, name = int(sys.argv[1]), sys.argv[2]
rng = random.Random(name)
t = 500
while t < seconds * 1000 - 1000:
    beam = rng.randrange(8)
    held = rng.randrange(30, 2000)
    print(f"{t} break {beam}")
    print(f"{t + held} release {beam}")
    t += rng.randrange(40, 400)
PY
done
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp log_path=$work/tsan"
tmux -S "$sock" new-session -d -x 160 -y 40 -n a \
  "$unit --units 1 --dir $work/units --name a --script $work/a.units; sleep 3600"
tmux -S "$sock" new-window -d -n b \
  "$unit --units 1 --dir $work/units --name b --script $work/b.units; sleep 3600"
for _ in $(seq 300); do [ -S "$work/units/a-0" ] && [ -S "$work/units/b-0" ] && break; sleep 0.1; done
tmux -S "$sock" new-window -d -n play \
  "CORVEL_UNIT_DIR=$work/units $corvel play --units --trace $work/trace.jsonl --seconds $seconds; \
   echo EXIT=\$? >$work/status; sleep 3600"
for _ in $(seq $((seconds + 120))); do [ -s "$work/status" ] && break; sleep 1; done
tmux -S "$sock" capture-pane -p -t play | head -4
echo "corvel play: $(cat "$work/status" 2>/dev/null || echo 'still running')"
for u in 0 1; do
  count() { grep -cE "\"event\":\"$1\",\"source\":[0-9]+,\"unit\":$u," "$work/trace.jsonl" || true; }
  echo "unit $u: $(count break) breaks, $(count release) releases"
done
echo "segments started: $(grep -c '"event":"start"' "$work/trace.jsonl" || true)"
reports=$(cat "$work"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
cat "$work"/tsan.* 2>/dev/null || true
echo "ThreadSanitizer reports: $reports"
[ "$reports" -eq 0 ] && grep -q 'EXIT=0' "$work/status"
