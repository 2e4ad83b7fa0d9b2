#!/usr/bin/env bash
# scripts/check-layers on a small tree: each kind of include against the layers
# is reported with its file and line, and the includes the layers allow are not.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# path | include | reported?
cases=(
  "hardware/Global.cpp|document/Program.h|yes"
  "engine/Beam.h|document/Program.h|yes"
  "capture/Pcmtap.cpp|media/Recorder.h|yes"
  "platform/os/Text.h|engine/Beam.h|yes"
  "hardware/UsbCode.cpp|tools/corvel/Command.h|yes"
  "engine/Tempo.cpp|platform/music/core/Performance.h|yes"
  "platform/music/core/Performance.cpp|platform/music/sound/SoundEngine.h|yes"
  "platform/music/files/Loader.cpp|platform/music/core/Segment.h|yes"
  "api/MProgram.cpp|include/QV_BackEnd.h|no"
  "document/Program.cpp|hardware/ActiveProgram.h|no"
  "engine/Beam.cpp|audio/Segment.h|no"
  "audio/Audio.cpp|platform/music/DMusicPerformance.h|no"
  "media/Recorder.cpp|capture/IPcmtap.h|no"
  "platform/music/sound/SynthPort.cpp|platform/music/core/PathBuffer.h|no"
  "platform/usb/UnitSocket.cpp|platform/os/Text.h|no"
  "capture/Module.cpp|Module.h|no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file inc _ <<<"$c"
  mkdir -p "$work/$(dirname "$file")"
  printf '// a file\n#include <vector>\n\n#include "%s"\n' "$inc" >>"$work/$file"
done
touch "$work/capture/Module.h"

status=0
"$check" "$work" 2>"$work/out.txt" >/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "exit $status, expected 1"; cat "$work/out.txt"; exit 1; }
bad=0
for c in "${cases[@]}"; do
  IFS='|' read -r file inc want <<<"$c"
  got=no
  grep -qF "$file:4: includes \"$inc\"" "$work/out.txt" && got=yes
  [ "$got" = "$want" ] || { echo "$file including $inc: reported $got, expected $want"; bad=1; }
done
[ "$bad" -eq 0 ] || { cat "$work/out.txt"; exit 1; }

# Nothing against the layers: exit 0.
rm -rf "$work/tree" && mkdir -p "$work/tree/engine"
printf '#include "audio/Segment.h"\n' >"$work/tree/engine/Beam.h"
"$check" "$work/tree" >/dev/null || { echo "a clean tree failed"; exit 1; }
echo "check-layers: $((${#cases[@]})) cases"
