#!/usr/bin/env bash
# Packing against a plain durable copy of the same media, in one run.
#
# Two cases: about 2 GB of incompressible media in 30 files, and 2,000 files
# of 256 KiB. For each, a timeline references every file, and rounds
# alternate between the pack action and the baseline (one cp of all the
# files followed by sync, then the copies read from the device with no
# checksum: what the read-back alone costs the device), each round in the
# other order. Prints every round, the median ratio pack/copy (the target is
# at most 1.2 for the large files), the median ratio pack/(copy + read-back),
# the pack's block input against the media's size (512-byte blocks, as GNU
# time counts them: at least the media's size when the read-back reaches
# the device) and the pack's peak resident memory (the limit is 64 MB). Last,
# packs one sparse 2 GB file for its peak memory alone.
#
# The "progress" case packs both sets of media with and without a progress
# channel (a FIFO that a reader empties, as a parent reads it), each round
# in the other order, and prints the median ratios with/without of the
# time and of the processor time (user and system): what following a pack
# costs it. On a machine that other work shares, the processor time is the
# steadier of the two.
#
# Usage: bench/pack/run.sh [veltrix binary] [work folder] [read_direct binary]
# (read_direct: bench/pack/read_direct.cpp, compiled into the work folder
# when not given).
# Environment: ROUNDS (3), CASES ("large small progress"; "exfat" adds 500 MB in 10
# files packed onto an exFAT image through exfat-fuse, as a removable drive
# is packed to on Linux: information only, the FUSE driver's speed is not
# ours; it needs root and losetup). The work folder must lie on the device
# to measure (not tmpfs); it is removed at the end. Needs about 4.5 GB free
# there.
set -euo pipefail

veltrix=$(realpath "${1:-build/veltrix}")
work=${2:-$(mktemp -d "${TMPDIR:-/var/tmp}/veltrix-bench.XXXXXX")}
rounds=${ROUNDS:-3}
cases=${CASES:-large small progress}

mkdir -p "$work"
work=$(realpath "$work")
loop=""
cleanup() {
  if [[ -n $loop ]]; then
    umount "$VELTRIX_DRIVES/E" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
read_direct=${3:-}
if [[ -z $read_direct ]]; then
  read_direct=$work/read_direct
  c++ -O2 -std=c++17 -o "$read_direct" "$(dirname "$0")/read_direct.cpp"
fi
export VELTRIX_DRIVES=$work/drives
media=$VELTRIX_DRIVES/C/Media
out=$VELTRIX_DRIVES/C/Out
copies=$VELTRIX_DRIVES/C/Copies
edits=$VELTRIX_DRIVES/C/Edits
mkdir -p "$media" "$out" "$copies" "$edits"
request='{"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"}'

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# generate COUNT BYTES: COUNT files of BYTES incompressible bytes each, and a
# timeline that references them all.
generate() {
  local count=$1 bytes=$2 assets="" clips="" i name
  rm -rf "${media:?}"/*
  head -c $((count * bytes)) /dev/zero | openssl enc -aes-128-ctr -K 0123456789abcdef0123456789abcdef \
    -iv 0123456789abcdef0123456789abcdef | (cd "$media" && split -b "$bytes" -a 4 -d --additional-suffix=.mov - "clip ")
  for i in $(seq -f %04g 0 $((count - 1))); do
    assets+="<asset id=\"r$i\" format=\"r0\"><media-rep kind=\"original-media\" src=\"file:///C:/Media/clip%20$i.mov\"></media-rep></asset>"
    clips+="<asset-clip ref=\"r$i\"></asset-clip>"
  done
  cat >"$edits/cut.fcpxml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10"><resources><format id="r0" name="FFVideoFormat1080p25"></format>$assets</resources><library><event><project name="Bench"><sequence format="r0"><spine>$clips</spine></sequence></project></event></library></fcpxml>
XML
  sync
}

copy_round() {
  local start
  start=$(now)
  cp "$media"/* "$copies/"
  sync
  local copied
  copied=$(now)
  copy=$(seconds "$start" "$copied")
  "$read_direct" "$copies"/*
  readback=$(seconds "$copied" "$(now)")
  rm -rf "${copies:?}"/*
  sync
}

# Sets pack (seconds), blocks (block input), peak_kb (peak resident memory)
# and cpu (user and system seconds).
# pack_round [request]
pack_round() {
  local start
  start=$(now)
  /usr/bin/time -o "$work/time" -f '%I %M %U %S' "$veltrix" <<<"${1:-$request}" >/dev/null
  pack=$(seconds "$start" "$(now)")
  local user sys
  read -r blocks peak_kb user sys <"$work/time"
  cpu=$(echo "$user + $sys" | bc)
  rm -rf "${out:?}"/*
  sync
}

run_case() {
  local name=$1 count=$2 bytes=$3 round ratios=() floors=() inputs=() peaks=()
  echo "== $name: $count files of $bytes bytes, in $work"
  generate "$count" "$bytes"
  local media_blocks=$((count * bytes / 512))
  # The first writes into memory that the system has not used yet cost more;
  # round 0 takes that cost and is not counted.
  for round in $(seq 0 "$rounds"); do
    if ((round % 2)); then pack_round; copy_round; else copy_round; pack_round; fi
    printf 'round %d: copy %.2f s + read-back %.2f s, pack %.2f s, ratios %.2f and %.2f, block input %d, peak %.1f MB\n' \
      "$round" "$copy" "$readback" "$pack" "$(echo "$pack / $copy" | bc -l)" \
      "$(echo "$pack / ($copy + $readback)" | bc -l)" "$blocks" "$(echo "$peak_kb / 1024" | bc -l)"
    if ((round > 0)); then
      ratios+=("$(echo "$pack / $copy" | bc -l)")
      floors+=("$(echo "$pack / ($copy + $readback)" | bc -l)")
      inputs+=("$blocks")
      peaks+=("$peak_kb")
    fi
  done
  # Medians, so that one round disturbed by other work does not decide.
  printf '%s: pack/copy ratio, median of %d rounds: %.2f\n' "$name" "$rounds" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
  printf '%s: pack/(copy + read-back from the device) ratio, median of %d rounds: %.2f\n' "$name" "$rounds" \
    "$(printf '%s\n' "${floors[@]}" | median)"
  printf '%s: pack block input, median: %d blocks of 512 bytes against %d of media (%.2f times)\n' "$name" \
    "$(printf '%s\n' "${inputs[@]}" | median)" "$media_blocks" \
    "$(echo "$(printf '%s\n' "${inputs[@]}" | median) / $media_blocks" | bc -l)"
  printf '%s: pack peak resident memory, highest: %.1f MB (limit 64 MB)\n' "$name" \
    "$(echo "$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1) / 1024" | bc -l)"
  rm -rf "${media:?}"/*
}

# The same pack with and without a progress channel, side by side.
progress_case() {
  local name=$1 count=$2 bytes=$3 round plain followed plain_cpu followed_cpu ratios=() cpu_ratios=() lines
  echo "== progress, $name: $count files of $bytes bytes, in $work"
  generate "$count" "$bytes"
  local fifo=$work/progress
  local followed_request=${request%\}},\"Progress\":\"$fifo\"}
  followed_round() {
    rm -f "$fifo"
    mkfifo "$fifo"
    cat "$fifo" >"$work/lines" &
    local reader=$!
    pack_round "$followed_request"
    wait "$reader"
    followed=$pack followed_cpu=$cpu
    lines=$(wc -l <"$work/lines")
  }
  for round in $(seq 0 "$rounds"); do
    if ((round % 2)); then
      followed_round
      pack_round
      plain=$pack plain_cpu=$cpu
    else
      pack_round
      plain=$pack plain_cpu=$cpu
      followed_round
    fi
    printf 'round %d: without progress %.2f s (%.2f s processor), with progress %.2f s (%.2f s processor, %d lines), ratios %.3f and %.3f\n' \
      "$round" "$plain" "$plain_cpu" "$followed" "$followed_cpu" "$lines" "$(echo "$followed / $plain" | bc -l)" \
      "$(echo "$followed_cpu / $plain_cpu" | bc -l)"
    if ((round > 0)); then
      ratios+=("$(echo "$followed / $plain" | bc -l)")
      cpu_ratios+=("$(echo "$followed_cpu / $plain_cpu" | bc -l)")
    fi
  done
  printf 'progress, %s: with/without progress ratio, median of %d rounds: %.3f (processor time %.3f)\n' "$name" \
    "$rounds" "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${cpu_ratios[@]}" | median)"
  rm -rf "${media:?}"/*
}

for c in $cases; do
  case $c in
    large) run_case large 30 $((2048 * 1024 * 1024 / 30)) ;;
    small) run_case small 2000 $((256 * 1024)) ;;
    progress)
      progress_case large 30 $((2048 * 1024 * 1024 / 30))
      progress_case small 2000 $((256 * 1024))
      ;;
    exfat)
      truncate -s 1200M "$work/exfat.img"
      mkfs.exfat "$work/exfat.img" >/dev/null
      loop=$(losetup -f --show "$work/exfat.img")
      mkdir -p "$VELTRIX_DRIVES/E"
      mount.exfat-fuse "$loop" "$VELTRIX_DRIVES/E"
      out=$VELTRIX_DRIVES/E/Out copies=$VELTRIX_DRIVES/E/Copies
      mkdir -p "$out" "$copies"
      request='{"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\Out"}'
      run_case exfat 10 $((50 * 1024 * 1024))
      out=$VELTRIX_DRIVES/C/Out copies=$VELTRIX_DRIVES/C/Copies
      request='{"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"}'
      umount "$VELTRIX_DRIVES/E"
      losetup -d "$loop"
      loop=""
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done

# One 2 GB file; sparse, since only the pack's memory is measured here.
truncate -s 2G "$media/big.mov"
cat >"$edits/cut.fcpxml" <<XML
<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/big.mov"></asset></resources><library><event><project name="Big"><sequence><spine><asset-clip ref="r1"></asset-clip></spine></sequence></project></event></library></fcpxml>
XML
pack_round
printf 'peak resident memory packing one 2 GB file: %.1f MB (limit 64 MB)\n' "$(echo "$peak_kb / 1024" | bc -l)"
