#!/usr/bin/env bash
# Packing against what a durable copy of the same media costs, in one run.
#
# Cases (CASES picks them, in this order by default):
#   kept         2,000 files of 256 KiB on the local disk, nothing removed
#                between the runs (ext4 makes files created just after many
#                deletions pay for a scan of the deleted inodes)
#   small        2,000 files of 256 KiB on the local disk
#   tiny         10,000 files of 16 KiB on the local disk
#   tiny-kept    the same, nothing removed between the runs (not run unless
#                asked for: about 1 GB more a round stays until the end)
#   large        about 2 GB of media in 30 files on the local disk
#   share-small  2,000 files of 256 KiB packed onto a share that answers
#                every request after SHARE_US microseconds (the "delay" mode
#                of tests/fuse/drive_fs.cpp)
#   share-large  4 files of 256 MiB onto that share
#   exfat        500 MB in 10 files onto an exFAT image through exfat-fuse,
#                as a removable drive is packed to on Linux (information
#                only: the FUSE driver's speed is not ours; needs losetup)
# The media are incompressible and a timeline references every file. On the
# local disk each round runs, in an order that turns from round to round:
#   pack     the pack action
#   floor    the durable-copy floor (durable_floor.cpp: each file copied
#            into a folder of its own and flushed, its folder flushed, 8
#            files in flight, then every copy read back from the device with
#            no checksum)
#   copy     one cp of all the files and sync, then the copies read from the
#            device with no checksum (read_direct.cpp)
#   rsync    rsync -a --fsync of the media folder, as a user might copy it
#   progress the pack action with a progress channel (a FIFO that a reader
#            empties, as a parent reads it): its time and processor time
#            against the pack's without one, what following a pack costs
# On the share: pack, and cp -r of the media folder onto the same mount and
# sync (no flush per file: below any durable copy), and for share-small
#   folders  one numbered folder per file made in one folder (mkdir, one
#            after the other, as the kernel makes them in one folder: a
#            look-up and a creation each), which a pack's layout needs
#            whatever else it does: the floor of any pack onto that share.
# Every round prints its times, ratios and the machine's load (one-minute
# average); each case then prints the median ratio of its rounds, the
# pack's block input against the media's size (512-byte blocks, as GNU time
# counts them: at least the media's size when the read-back reaches the
# device) and the pack's peak resident memory (the limit is 64 MB). Round 0
# (the first writes into memory the system has not used yet) is not counted.
# Last, packs one sparse 2 GB file for its peak memory alone.
#
# Usage: bench/pack/run.sh [veltrix binary] [work folder] [read_direct binary]
#        [durable_floor binary] [drive_fs binary]
# (compiled into the work folder when not given).
# Environment: ROUNDS (3), CASES, SHARE_US (500), OTHER (another veltrix
# binary, such as an earlier build, run as one more program of every round
# and measured by the same baselines, with the ratio pack/other). The work folder must lie
# on the device to measure (not tmpfs); it is removed at the end. Needs about
# 4.5 GB free there, and root and /dev/fuse for the share cases (skipped,
# with the reason, otherwise).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrix=$(realpath "${1:-build/veltrix}")
work=${2:-$(mktemp -d "${TMPDIR:-/var/tmp}/veltrix-bench.XXXXXX")}
rounds=${ROUNDS:-3}
cases=${CASES:-kept small tiny large share-small share-large}
share_us=${SHARE_US:-500}

mkdir -p "$work"
work=$(realpath "$work")
loop="" mounted=""
cleanup() {
  if [[ -n $mounted ]]; then umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true; fi
  if [[ -n $loop ]]; then
    umount "$VELTRIX_DRIVES/E" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
read_direct=${3:-} durable_floor=${4:-} drive_fs=${5:-}
if [[ -z $read_direct ]]; then
  read_direct=$work/read_direct
  c++ -O2 -std=c++17 -o "$read_direct" "$here/read_direct.cpp"
fi
if [[ -z $durable_floor ]]; then
  durable_floor=$work/durable_floor
  c++ -O2 -std=c++17 -pthread -o "$durable_floor" "$here/durable_floor.cpp"
fi
export VELTRIX_DRIVES=$work/drives
media=$VELTRIX_DRIVES/C/Media
edits=$VELTRIX_DRIVES/C/Edits
mkdir -p "$media" "$edits" "$VELTRIX_DRIVES/C/Out" "$VELTRIX_DRIVES/C/Copies"

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
load() { cut -d' ' -f1 /proc/loadavg; }
div() { echo "$1 / $2" | bc -l; }

# generate COUNT BYTES: COUNT files of BYTES incompressible bytes each, and a
# timeline that references them all.
generate() {
  local count=$1 bytes=$2 assets="" clips="" i
  rm -rf "${media:?}"/*
  head -c $((count * bytes)) /dev/zero | openssl enc -aes-128-ctr -K 0123456789abcdef0123456789abcdef \
    -iv 0123456789abcdef0123456789abcdef | (cd "$media" && split -b "$bytes" -a 5 -d --additional-suffix=.mov - "clip ")
  for i in $(seq -f %05g 0 $((count - 1))); do
    assets+="<asset id=\"r$i\" format=\"r0\"><media-rep kind=\"original-media\" src=\"file:///C:/Media/clip%20$i.mov\"></media-rep></asset>"
    clips+="<asset-clip ref=\"r$i\"></asset-clip>"
  done
  cat >"$edits/cut.fcpxml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10"><resources><format id="r0" name="FFVideoFormat1080p25"></format>$assets</resources><library><event><project name="Bench"><sequence format="r0"><spine>$clips</spine></sequence></project></event></library></fcpxml>
XML
  sync
}

# Where the runs write (a drive's folder): C:, or E: for the share.
drive=C
keep=0
# Removes what a run wrote, unless the case keeps everything.
discard() {
  if ((keep == 0)); then
    rm -rf "$@"
    sync
  fi
}

# Each run sets its seconds; pack also blocks (block input), peak_kb and
# pack_cpu (user and system seconds).
run_pack() {
  local start user sys
  start=$(now)
  /usr/bin/time -o "$work/time" -f '%I %M %U %S' "$veltrix" \
    <<<"{\"Action\":\"pack\",\"Timeline\":\"C:\\\\Edits\\\\cut.fcpxml\",\"Destination\":\"$drive:\\\\Out\"}" >/dev/null
  pack=$(seconds "$start" "$(now)")
  read -r blocks peak_kb user sys <"$work/time"
  pack_cpu=$(echo "$user + $sys" | bc)
  discard "$VELTRIX_DRIVES/$drive/Out"/*
}

# The pack with its progress lines read from a FIFO as it runs; sets
# followed, followed_cpu and lines.
run_progress() {
  local fifo=$work/progress start user sys reader
  rm -f "$fifo"
  mkfifo "$fifo"
  cat "$fifo" >"$work/lines" &
  reader=$!
  start=$(now)
  /usr/bin/time -o "$work/time" -f '%U %S' "$veltrix" \
    <<<"{\"Action\":\"pack\",\"Timeline\":\"C:\\\\Edits\\\\cut.fcpxml\",\"Destination\":\"$drive:\\\\Out\",\"Progress\":\"$fifo\"}" >/dev/null
  followed=$(seconds "$start" "$(now)")
  wait "$reader"
  read -r user sys <"$work/time"
  followed_cpu=$(echo "$user + $sys" | bc)
  lines=$(wc -l <"$work/lines")
  discard "$VELTRIX_DRIVES/$drive/Out"/*
}

run_other() {
  local start
  start=$(now)
  "$other" <<<"{\"Action\":\"pack\",\"Timeline\":\"C:\\\\Edits\\\\cut.fcpxml\",\"Destination\":\"$drive:\\\\Out\"}" >/dev/null
  other_s=$(seconds "$start" "$(now)")
  discard "$VELTRIX_DRIVES/$drive/Out"/*
}

run_floor() {
  local into start
  into=$(mktemp -d "$VELTRIX_DRIVES/$drive/Copies/floor.XXXXXX")
  start=$(now)
  "$durable_floor" 8 "$into" "$media"/*
  floor=$(seconds "$start" "$(now)")
  discard "$into"
}

run_copy() {
  local into start copied
  into=$(mktemp -d "$VELTRIX_DRIVES/$drive/Copies/copy.XXXXXX")
  start=$(now)
  cp -r "$media" "$into/"
  sync
  copied=$(now)
  copy=$(seconds "$start" "$copied")
  if [[ $drive == C ]]; then
    "$read_direct" "$into/Media"/*
    readback=$(seconds "$copied" "$(now)")
  fi
  discard "$into"
}

run_folders() {
  local into start
  into=$(mktemp -d "$VELTRIX_DRIVES/$drive/Copies/folders.XXXXXX")
  start=$(now)
  seq -f "$into/Media/%04g" 1 "$case_count" | xargs mkdir "$into/Media"
  folders=$(seconds "$start" "$(now)")
  discard "$into"
}

run_rsync() {
  local into start
  into=$(mktemp -d "$VELTRIX_DRIVES/$drive/Copies/rsync.XXXXXX")
  start=$(now)
  rsync -a --fsync "$media/" "$into/"
  rsync=$(seconds "$start" "$(now)")
  discard "$into"
}

# run_case NAME COUNT BYTES: the rounds of one case, with the programs of
# `programs` in an order that turns by one from round to round.
run_case() {
  local name=$1 count=$2 bytes=$3 round k n=${#programs[@]}
  local loads=() inputs=() peaks=() r_floor=() r_copy=() r_read=() r_rsync=() r_other=() o_floor=() o_copy=()
  local r_progress=() c_progress=() r_folders=() f_copy=()
  case_count=$count
  echo "== $name: $count files of $bytes bytes onto $drive:, in $work"
  generate "$count" "$bytes"
  mkdir -p "$VELTRIX_DRIVES/$drive/Out" "$VELTRIX_DRIVES/$drive/Copies"
  local media_blocks=$((count * bytes / 512))
  for round in $(seq 0 "$rounds"); do
    local before
    before=$(load)
    for ((k = 0; k < n; k++)); do "run_${programs[(k + round) % n]}"; done
    local line
    line=$(printf 'round %d (load %s to %s): pack %.2f s' "$round" "$before" "$(load)" "$pack")
    for program in "${programs[@]}"; do
      case $program in
        other) line+=$(printf ', other %.2f s (%.2f)' "$other_s" "$(div "$pack" "$other_s")") ;;
        floor) line+=$(printf ', floor %.2f s (%.2f)' "$floor" "$(div "$pack" "$floor")") ;;
        copy)
          if [[ $drive == C ]]; then
            line+=$(printf ', copy %.2f s + read-back %.2f s (%.2f and %.2f)' "$copy" "$readback" \
              "$(div "$pack" "$copy")" "$(div "$pack" "($copy + $readback)")")
          else
            line+=$(printf ', cp -r + sync %.2f s (%.2f)' "$copy" "$(div "$pack" "$copy")")
          fi
          ;;
        rsync) line+=$(printf ', rsync %.2f s (%.2f)' "$rsync" "$(div "$pack" "$rsync")") ;;
        folders) line+=$(printf ', folders alone %.2f s (%.2f)' "$folders" "$(div "$pack" "$folders")") ;;
        progress)
          line+=$(printf ', with progress %.2f s (%.2f; processor %.2f s against %.2f s, %.2f; %d lines)' \
            "$followed" "$(div "$followed" "$pack")" "$followed_cpu" "$pack_cpu" \
            "$(div "$followed_cpu" "$pack_cpu")" "$lines")
          ;;
      esac
    done
    printf '%s, block input %d, peak %.1f MB\n' "$line" "$blocks" "$(div "$peak_kb" 1024)"
    if ((round > 0)); then
      loads+=("$before")
      inputs+=("$blocks")
      peaks+=("$peak_kb")
      for program in "${programs[@]}"; do
        case $program in
          other) r_other+=("$(div "$pack" "$other_s")") ;;
          floor)
            r_floor+=("$(div "$pack" "$floor")")
            [[ -n $other ]] && o_floor+=("$(div "$other_s" "$floor")")
            ;;
          copy)
            r_copy+=("$(div "$pack" "$copy")")
            [[ -n $other ]] && o_copy+=("$(div "$other_s" "$copy")")
            [[ $drive == C ]] && r_read+=("$(div "$pack" "($copy + $readback)")")
            ;;
          rsync) r_rsync+=("$(div "$pack" "$rsync")") ;;
          folders)
            r_folders+=("$(div "$pack" "$folders")")
            f_copy+=("$(div "$folders" "$copy")")
            ;;
          progress)
            r_progress+=("$(div "$followed" "$pack")")
            c_progress+=("$(div "$followed_cpu" "$pack_cpu")")
            ;;
        esac
      done
    fi
  done
  local at
  at="median of $rounds rounds, load $(printf '%s\n' "${loads[@]}" | median)"
  # Medians, so that one round disturbed by other work does not decide.
  ((${#r_floor[@]})) && printf '%s: pack/floor ratio, %s: %.2f\n' "$name" "$at" "$(printf '%s\n' "${r_floor[@]}" | median)"
  if [[ $drive == C ]]; then
    printf '%s: pack/copy ratio, %s: %.2f\n' "$name" "$at" "$(printf '%s\n' "${r_copy[@]}" | median)"
    printf '%s: pack/(copy + read-back from the device) ratio, %s: %.2f\n' "$name" "$at" \
      "$(printf '%s\n' "${r_read[@]}" | median)"
  else
    printf '%s: pack/(cp -r + sync) ratio, %s: %.2f\n' "$name" "$at" "$(printf '%s\n' "${r_copy[@]}" | median)"
  fi
  if ((${#r_folders[@]})); then
    printf '%s: pack/(numbered folders alone) ratio, %s: %.2f\n' "$name" "$at" \
      "$(printf '%s\n' "${r_folders[@]}" | median)"
    printf '%s: (numbered folders alone)/(cp -r + sync) ratio, the floor in those terms, %s: %.2f\n' "$name" "$at" \
      "$(printf '%s\n' "${f_copy[@]}" | median)"
  fi
  ((${#r_rsync[@]})) && printf '%s: pack/(rsync -a --fsync) ratio, %s: %.2f\n' "$name" "$at" \
    "$(printf '%s\n' "${r_rsync[@]}" | median)"
  ((${#r_progress[@]})) && printf '%s: with/without progress ratio, %s: %.3f (processor time %.3f)\n' \
    "$name" "$at" "$(printf '%s\n' "${r_progress[@]}" | median)" "$(printf '%s\n' "${c_progress[@]}" | median)"
  if ((${#r_other[@]})); then
    printf '%s: pack/other ratio, %s: %.2f\n' "$name" "$at" "$(printf '%s\n' "${r_other[@]}" | median)"
    ((${#o_floor[@]})) && printf '%s: other/floor ratio, %s: %.2f\n' "$name" "$at" \
      "$(printf '%s\n' "${o_floor[@]}" | median)"
    printf '%s: other/%s ratio, %s: %.2f\n' "$name" "$([[ $drive == C ]] && echo copy || echo '(cp -r + sync)')" "$at" \
      "$(printf '%s\n' "${o_copy[@]}" | median)"
  fi
  printf '%s: pack block input, median: %d blocks of 512 bytes against %d of media (%.2f times)\n' "$name" \
    "$(printf '%s\n' "${inputs[@]}" | median)" "$media_blocks" \
    "$(div "$(printf '%s\n' "${inputs[@]}" | median)" "$media_blocks")"
  printf '%s: pack peak resident memory, highest: %.1f MB (limit 64 MB)\n' "$name" \
    "$(div "$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)" 1024)"
  rm -rf "${media:?}"/* "$VELTRIX_DRIVES/$drive/Out"/* "$VELTRIX_DRIVES/$drive/Copies"/*
  sync
}

# Mounts the delaying share as E: (backing folder in the work folder).
mount_share() {
  if [[ ! -c /dev/fuse || $(id -u) != 0 ]] || ! pkg-config --exists fuse3; then
    echo "== share cases: skipped (needs /dev/fuse, fuse3 and root)"
    return 1
  fi
  if [[ -z $drive_fs ]]; then
    drive_fs=$work/drive_fs
    # shellcheck disable=SC2046
    c++ -O2 -std=c++20 -o "$drive_fs" "$here/../../tests/fuse/drive_fs.cpp" $(pkg-config --cflags --libs fuse3)
  fi
  mkdir -p "$work/share" "$VELTRIX_DRIVES/E"
  "$drive_fs" delay "$work/share" "$VELTRIX_DRIVES/E" "$share_us"
  mounted=$VELTRIX_DRIVES/E
}

other=${OTHER:-}
[[ -z $other ]] || other=$(realpath "$other")
local_programs=(pack floor copy rsync progress) share_programs=(pack copy)
if [[ -n $other ]]; then local_programs+=(other) share_programs+=(other); fi
for c in $cases; do
  drive=C keep=0 programs=("${local_programs[@]}")
  case $c in
    kept) keep=1 run_case kept 2000 $((256 * 1024)) ;;
    small) run_case small 2000 $((256 * 1024)) ;;
    tiny) run_case tiny 10000 $((16 * 1024)) ;;
    tiny-kept) keep=1 run_case tiny-kept 10000 $((16 * 1024)) ;;
    large) run_case large 30 $((2048 * 1024 * 1024 / 30)) ;;
    share-small | share-large)
      [[ -n $mounted ]] || mount_share || continue
      drive=E programs=("${share_programs[@]}")
      if [[ $c == share-small ]]; then
        programs+=(folders)
        run_case "$c (${share_us} us a request)" 2000 $((256 * 1024))
      else
        run_case "$c (${share_us} us a request)" 4 $((256 * 1024 * 1024))
      fi
      ;;
    exfat)
      truncate -s 1200M "$work/exfat.img"
      mkfs.exfat "$work/exfat.img" >/dev/null
      loop=$(losetup -f --show "$work/exfat.img")
      mkdir -p "$VELTRIX_DRIVES/E"
      mount.exfat-fuse "$loop" "$VELTRIX_DRIVES/E"
      drive=E programs=(pack copy)
      run_case exfat 10 $((50 * 1024 * 1024))
      umount "$VELTRIX_DRIVES/E"
      losetup -d "$loop"
      loop=""
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
if [[ -n $mounted ]]; then umount "$mounted" && mounted=""; fi

# One 2 GB file; sparse, since only the pack's memory is measured here.
drive=C keep=0
truncate -s 2G "$media/big.mov"
cat >"$edits/cut.fcpxml" <<XML
<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/big.mov"></asset></resources><library><event><project name="Big"><sequence><spine><asset-clip ref="r1"></asset-clip></spine></sequence></project></event></library></fcpxml>
XML
run_pack
printf 'peak resident memory packing one 2 GB file: %.1f MB (limit 64 MB)\n' "$(div "$peak_kb" 1024)"
