#!/usr/bin/env bash
# corvel play with input that has ended (/dev/null, as a service or a script
# starts it) plays to its end without spinning on that input: the process uses
# a fraction of the run's time, where polling an ended input takes a whole core.
set -euo pipefail
corvel=$1
seconds=8
TIMEFORMAT='%R %U %S'
times=$( { time "$corvel" play --seconds "$seconds" </dev/null >/dev/null 2>&1; } 2>&1 )
read -r wall user sys <<<"$times"
python3 - "$wall" "$user" "$sys" <<'PY'
import sys
wall, user, sys_ = map(float, sys.argv[1:])
cpu = user + sys_
print(f"{wall:.1f} s of play used {cpu:.2f} s of processor")
if cpu > 0.7 * wall:
    sys.exit("corvel play spins on an ended input")
PY
