#!/usr/bin/env bash
# corvel-unit's keyboard driving a live `corvel play --units` (both in tmux): a key
# on the emulated unit breaks its beam in play, the same key releases it, the
# volume keys turn play's master volume, and the displays show the program number.
set -euo pipefail
corvel=$1
unit=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir units
# Play first: it finds the units started after it.
tmux -S "$sock" new-session -d -x 160 -y 40 -n play \
  "CORVEL_UNIT_DIR=$work/units $corvel play --units; echo EXIT=\$? >status; sleep 60"
tmux -S "$sock" new-window -d -n unit "$unit --units 2 --dir $work/units; sleep 60"

pane() { tmux -S "$sock" capture-pane -p -t "$1"; }
wait_for() {  # window, pattern, what
  for _ in $(seq 150); do
    if pane "$1" | grep -qE "$2"; then return 0; fi
    sleep 0.1
  done
  echo "never saw $3 in $1:"; pane "$1"; exit 1
}
wait_for play '^ 1 ' "play's position list"
wait_for unit 'unit 0 \[01\. \] beams \.{8} +connected +unit 1 \[01\. \]' "both displays showing 01."
wait_for play 'unit 0 \[01\.\]  unit 1 \[01\.\]' "play showing the units' displays"
tmux -S "$sock" send-keys -t unit a
wait_for unit 'unit 0 \[02\. \]' "the program button stepping the display"
wait_for play 'unit 0 \[02\.\]' "play following the program button"
tmux -S "$sock" send-keys -t unit 1
wait_for unit 'unit 0 \[02\. \] beams X\.{7}' "beam 0 broken on the unit"
wait_for play '^ 1   \*' "beam 0 held in play"
tmux -S "$sock" send-keys -t unit 1
wait_for play '^ 1    [ >]' "beam 0 released in play"
tmux -S "$sock" send-keys -t unit q
wait_for play ' q   \*' "unit 1's beam 0 held in play"
tmux -S "$sock" send-keys -t unit q
volume_before=$(pane play | grep -oE 'master volume -?[0-9.]+' | head -1)
tmux -S "$sock" send-keys -t unit - - -
wait_for play 'master volume -?[0-9.]+' "the master volume"
for _ in $(seq 50); do
  now=$(pane play | grep -oE 'master volume -?[0-9.]+' | head -1)
  [ "$now" != "$volume_before" ] && break
  sleep 0.1
done
[ "$now" != "$volume_before" ] || { echo "the volume control did not move: $now"; exit 1; }
# Killed and started again mid-play: play opens the units again.
tmux -S "$sock" send-keys -t unit Escape
wait_for play 'unit 0 \[  \]' "play losing the units"
tmux -S "$sock" respawn-window -k -t unit "$unit --units 2 --dir $work/units; sleep 60"
wait_for unit 'unit 0 \[02\. \] beams \.{8} +connected' "the restarted unit connected"
tmux -S "$sock" send-keys -t unit 1
wait_for play '^ 1   \*' "beam 0 held in play after the restart"
tmux -S "$sock" send-keys -t unit 1
wait_for play '^ 1    [ >]' "beam 0 released after the restart"
tmux -S "$sock" send-keys -t play Escape
for _ in $(seq 100); do [ -s status ] && break; sleep 0.1; done
grep -q 'EXIT=0' status || { echo "corvel play ended with $(cat status 2>/dev/null)"; exit 1; }
tmux -S "$sock" send-keys -t unit Escape
for _ in $(seq 50); do [ -z "$(ls units)" ] && break; sleep 0.1; done
[ -z "$(ls units)" ] || { echo "corvel-unit left its sockets: $(ls units)"; exit 1; }
echo "corvel-unit drove corvel play: beams held and released, volume turned ($volume_before -> $now)"
