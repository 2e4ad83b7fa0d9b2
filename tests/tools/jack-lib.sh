# Sourced by the studio tests: a private JACK server (dummy driver) for this
# run, named uniquely so parallel runs never meet, and its clean-up. Sets
# $work (a temporary folder) and exports JACK_DEFAULT_SERVER for every client.
# Exits 77 (skip) with the reason where jackd cannot start.
set -euo pipefail
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A client stuck in a server that went away must not hold the run: a grace, then KILL.
  for _ in $(seq 50); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# Clients never start a server of their own with the user's settings.
export JACK_NO_START_SERVER=1
start_jackd() {  # PERIOD
  command -v jackd >/dev/null || { echo "SKIP: jackd is not installed"; exit 77; }
  # JACK keeps at most 8 servers in its shared registry and reclaims the entry
  # of a server that died only for a server of the same name: names from a
  # small pool, tried in turn, keep killed runs from filling it for good.
  local n jackd_pid
  for n in $(seq 0 7); do
    export JACK_DEFAULT_SERVER="corvel-test-$n"
    # A name another run's server answers to is that run's.
    jack_lsp >/dev/null 2>&1 && continue
    # A long client time-out: a loaded machine's late client stays connected.
    # (Synchronous mode would hold the whole graph for the slowest client.)
    jackd -n "$JACK_DEFAULT_SERVER" -t 2000 -d dummy -r 44100 -p "${1:-64}" \
      >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 100); do
      kill -0 "$jackd_pid" 2>/dev/null || break
      if jack_lsp >/dev/null 2>&1; then
        # Ours only if it still runs once the server answers: a second server of
        # a name refuses to start and leaves.
        sleep 0.3
        kill -0 "$jackd_pid" 2>/dev/null || break
        pids+=("$jackd_pid")
        return 0
      fi
      sleep 0.1
    done
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
    grep -q "already active\|Too many servers" "$work/jackd.log" || break
  done
  echo "SKIP: jackd cannot start: $(grep -iv 'copyright\|warranty\|free software\|conditions\|^jackdmp' \
    "$work/jackd.log" | tr '\n' ' ')"
  exit 77
}
# Runs in the background and remembers the process for the clean-up.
background() {  # LOG COMMAND...
  local log=$1
  shift
  "$@" <&0 >"$log" 2>&1 &
  pids+=($!)
}
# Peers are awaited through the probe's one client ($probe): clients opened and
# closed every few milliseconds (a jack_lsp loop) while another one starts make
# a loaded server drop clients and stall its graph.
wait_for_port() {  # PORT
  "$probe" wait 20 "$1" || { echo "the JACK port $1 never appeared:"; jack_lsp; exit 1; }
}
# The audio ports the sound of corvel play (RtAudio's client) plays into the server on.
audio_ports() {
  "$probe" feeders 20 system:playback_1 system:playback_2
}
# A program of one beam: unit 0's beam 0 plays the demo's clap, at once and as
# often as broken (a one-shot on no grid), with no song running.
write_hit_program() {  # DEMO-DIR
  cp "$1/clap.wav" "$work/"
  cat >"$work/Hit.xml" <<'XML'
<?xml version="1.0" standalone="no" ?>
<Program UseBundle="0" Name="Hit" BPM="4" Beat="4" Tempo="0.000000" TempoRange="1.000000" UseTempo="1" Volume="0">
    <Beams>
        <Beam ID="1" Name="Hit" StartRate="0" Mode="Secondary" Poly="4" Trigger="OneShot">
            <Regions><Region Name="Default"><Segments><Segment File="clap.wav" /></Segments></Region></Regions>
        </Beam>
    </Beams>
    <BeamAssignments><Assign Unit="0" Beam="0" To="1" /></BeamAssignments>
</Program>
XML
}
# corvel play of a program with --units from a corvel-unit script, for SECONDS.
play_units() {  # CORVEL UNIT PROGRAM SCRIPT SECONDS ARGS...
  local corvel=$1 unit=$2 program=$3 script=$4 seconds=$5
  shift 5
  mkdir -p "$work/units"
  background "$work/unit.log" "$unit" --dir "$work/units" --script "$script"
  for _ in $(seq 100); do [ -S "$work/units/unit-0" ] && break; sleep 0.1; done
  # A pipe that stays open keeps play's key reader waiting instead of spinning.
  CORVEL_UNIT_DIR="$work/units" "$corvel" play "$program" --api jack --units --seconds "$seconds" "$@" \
    < <(exec sleep $((seconds + 30)) 2>/dev/null) >"$work/play.log" 2>&1 ||
    { echo "corvel play failed:"; cat "$work/play.log"; exit 1; }
}
