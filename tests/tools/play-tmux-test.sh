#!/usr/bin/env bash
# corvel play in a real terminal (tmux): a key holds its beam, the same key
# releases it, Escape quits, and the terminal is as it was.
set -euo pipefail
corvel=$1
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
tmux -S "$sock" new-session -d -x 120 -y 40 \
  "$corvel play --log play.log; echo EXIT=\$? >status; stty -a >stty.txt; sleep 60"

screen() { tmux -S "$sock" capture-pane -p; }
wait_for() {  # pattern, what
  for _ in $(seq 100); do
    if screen | grep -qE "$1"; then return 0; fi
    sleep 0.1
  done
  echo "never saw $2:"; screen; exit 1
}
wait_for '^ 3 ' "the position list"
tmux -S "$sock" send-keys 3
wait_for '^ 3   \*' "beam 3 held"
tmux -S "$sock" send-keys 3
wait_for '^ 3    [ >] Bell' "beam 3 released"
tmux -S "$sock" send-keys Escape
for _ in $(seq 100); do [ -f stty.txt ] && [ -s stty.txt ] && break; sleep 0.1; done
grep -q 'EXIT=0' status || { echo "corvel play ended with $(cat status)"; exit 1; }
grep -qE '(^| )icanon( |$)' stty.txt && grep -qE '(^| )echo( |$)' stty.txt ||
  { echo "the terminal was left raw:"; cat stty.txt; exit 1; }
grep -q '^[0-9]* unit 0 break 2$' play.log && grep -q '^[0-9]* unit 0 release 2$' play.log ||
  { echo "the log lacks the break and release:"; cat play.log; exit 1; }
echo "corvel play held and released a beam and gave the terminal back"
