#!/usr/bin/env bash
# Packing against a plain durable copy of the same media, in one run.
#
# Generates about 2 GB of incompressible media in 30 files and a timeline
# that references them all, then times, round by round, the pack action and
# the baseline: cp of each file followed by sync. Prints both times and the
# ratio pack/copy (the target is at most 1.3). Last, packs one 2 GB file and
# prints the pack's peak resident memory (the limit is 64 MB).
#
# Usage: bench/pack/run.sh [veltrix binary] [work folder]
# Environment: FILES (30), TOTAL_MB (2048), ROUNDS (3). The work folder
# must lie on the device to measure; it is removed at the end.
set -euo pipefail

veltrix=$(realpath "${1:-build/veltrix}")
work=${2:-$(mktemp -d "${TMPDIR:-/var/tmp}/veltrix-bench.XXXXXX")}
files=${FILES:-30}
total_mb=${TOTAL_MB:-2048}
rounds=${ROUNDS:-3}

mkdir -p "$work"
work=$(realpath "$work")
trap 'rm -rf "$work"' EXIT
export VELTRIX_DRIVES=$work/drives
media=$VELTRIX_DRIVES/C/Media
out=$VELTRIX_DRIVES/C/Out
copies=$VELTRIX_DRIVES/C/Copies
mkdir -p "$media" "$out" "$copies" "$VELTRIX_DRIVES/C/Edits"

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }

echo "generating $files files, $total_mb MB in all, in $work"
size=$((total_mb * 1024 * 1024 / files))
assets="" clips=""
for i in $(seq 1 "$files"); do
  name=$(printf 'clip %02d.mov' "$i")
  key=$(printf '%032x' "$i")
  head -c "$size" /dev/zero | openssl enc -aes-128-ctr -K "$key" -iv "$key" >"$media/$name"
  assets+="<asset id=\"r$i\" format=\"r0\"><media-rep kind=\"original-media\" src=\"file:///C:/Media/clip%20$(printf %02d "$i").mov\"></media-rep></asset>"
  clips+="<asset-clip ref=\"r$i\"></asset-clip>"
done
cat >"$VELTRIX_DRIVES/C/Edits/cut.fcpxml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10"><resources><format id="r0" name="FFVideoFormat1080p25"></format>$assets</resources><library><event><project name="Bench"><sequence format="r0"><spine>$clips</spine></sequence></project></event></library></fcpxml>
XML
request='{"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"}'
sync

# The first writes into memory that the system has not used yet cost more;
# round 0 takes that cost and is not counted.
ratios=()
for round in $(seq 0 "$rounds"); do
  start=$(now)
  for f in "$media"/*; do cp "$f" "$copies/"; done
  sync
  copy=$(seconds "$start" "$(now)")
  rm -rf "${copies:?}"/*
  sync

  start=$(now)
  "$veltrix" <<<"$request" >/dev/null
  pack=$(seconds "$start" "$(now)")
  rm -rf "${out:?}"/*
  sync

  printf 'round %d: copy %.2f s, pack %.2f s, ratio %.2f\n' "$round" "$copy" "$pack" "$(echo "$pack / $copy" | bc -l)"
  if [ "$round" -gt 0 ]; then ratios+=("$(echo "$pack / $copy" | bc -l)"); fi
done
# The median, so that one round disturbed by other work does not decide.
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
printf 'pack/copy ratio, median of %d rounds: %.2f\n' "$rounds" "$median"

# One 2 GB file; sparse, since only the pack's memory is measured here.
rm -f "$media"/*
truncate -s 2G "$media/big.mov"
cat >"$VELTRIX_DRIVES/C/Edits/big.fcpxml" <<XML
<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/big.mov"></asset></resources><library><event><project name="Big"><sequence><spine><asset-clip ref="r1"></asset-clip></spine></sequence></project></event></library></fcpxml>
XML
peak_kb=$(/usr/bin/time -f %M "$veltrix" <<<'{"Action":"pack","Timeline":"C:\\Edits\\big.fcpxml","Destination":"C:\\Out"}' 2>&1 >/dev/null)
printf 'peak resident memory packing one 2 GB file: %.1f MB (limit 64 MB)\n' "$(echo "$peak_kb / 1024" | bc -l)"
