#!/usr/bin/env bash
# The timeline stage against `xmllint --stream --noout` of the same file, for
# a generated FCPXML and a generated FCP 7 XML timeline of about MB megabytes:
#   inspect   the whole inspect action (veltrix with an inspect request; the
#             media files exist, empty, so that it runs to its end)
#   rewrite   rewrite alone, every media URL mapped, output counted
#   stage     inspect's work on the timeline alone (the approved edit, then
#             its media URLs mapped) without looking at the media files,
#             printed to show how much of inspect's time those take
#   pack      pack's work on the timeline (the approved edit written with its
#             media URLs mapped, output counted), printed for comparison
# Rounds run the three programs in turn, so that all meet the same load; each
# round gives one ratio per program, and the median of the rounds is the
# figure. Times are processor seconds (user and system): all three run on
# one thread, and on a machine whose two cores are shared with other work
# the time on the clock mostly measures the wait for a core (it is printed
# too). Then inspect's peak resident memory against the timeline's size,
# and last one inspect of a BIG_MB timeline of each format.
#
# Prints each figure and whether its bound holds: inspect at most 1.0 times
# xmllint, rewrite at most 0.5 times, inspect's peak memory at most twice the
# timeline's size (also for the big timelines, which must be handled).
# Environment: BUILD_DIR (default <repo>/build-bench), DATA_DIR (default
# /tmp/veltrix-bench), MB (200), BIG_MB (1000; 0 leaves the big ones out),
# ROUNDS (3). Generated timelines and media stay in DATA_DIR for later runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
data=${DATA_DIR:-/tmp/veltrix-bench}
mb=${MB:-200}
big_mb=${BIG_MB:-1000}
rounds=${ROUNDS:-3}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRIX_BENCH=ON -DBUILD_TESTING=OFF &&
       cmake --build "$build" --target veltrix generate_timeline timeline_bench -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
veltrix=$build/veltrix
bench=$build/bench/timeline/timeline_bench
export VELTRIX_DRIVES=$data/drives
mkdir -p "$VELTRIX_DRIVES/C/Timelines"

# Generates the timeline once, and an empty file for each media file it
# names (all on drive D:), so that inspect finds every one of them.
timeline() {
  local format=$1 size=$2 ext
  [[ $format == fcpxml ]] && ext=fcpxml || ext=xml
  local file=$VELTRIX_DRIVES/C/Timelines/$format-${size}mb.$ext
  if [[ ! -s $file.media ]]; then
    "$build/bench/timeline/generate_timeline" "$size" "$format" >"$file"
    grep -oE 'file://(localhost)?/D:/[^"<]*' "$file" | sed -E 's|^file://(localhost)?/D:/||; s|%20| |g' |
      sort -u | awk -v root="$VELTRIX_DRIVES/D/" '{ print root $0 }' >"$file.list"
    sed 's|/[^/]*$||' "$file.list" | sort -u | tr '\n' '\0' | xargs -0 mkdir -p
    tr '\n' '\0' <"$file.list" | xargs -0 touch
    wc -l <"$file.list" >"$file.media"
    rm -f "$file.list"
  fi
  echo "$file"
}

# Runs a command under /usr/bin/time; prints "processor-seconds peak-kilobytes
# elapsed-seconds", or nothing when the command fails.
measure() {
  local out
  out=$(mktemp)
  if /usr/bin/time -f '%U %S %M %e' -o "$out" "$@" >/dev/null; then
    awk '{ printf "%.2f %d %s\n", $1 + $2, $3, $4 }' "$out"
  else
    echo "failed: $*" >&2
  fi
  rm -f "$out"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

status=0
check() {
  if awk "BEGIN { exit !($2) }"; then echo "ok      $1"; else echo "MISSED  $1"; status=1; fi
}

inspect() {
  local file=$1 windows
  windows="C:\\\\Timelines\\\\$(basename "$file")"
  measure "$veltrix" <<<"{\"Action\":\"inspect\",\"Timeline\":\"$windows\"}"
}

for format in fcpxml xmeml; do
  file=$(timeline "$format" "$mb")
  bytes=$(stat -c %s "$file")
  lint=() inspected=() rewritten=() staged=() packed=() inspect_ratios=() rewrite_ratios=() stage_ratios=()
  pack_ratios=() clock=() peak_kb=0
  for ((i = 1; i <= rounds; i++)); do
    read -r other _ other_clock < <(measure xmllint --stream --noout "$file")
    read -r mine kb mine_clock < <(inspect "$file")
    read -r again _ again_clock < <(measure "$bench" rewrite "$file")
    read -r stage _ _ < <(measure "$bench" stage "$file")
    read -r pack _ _ < <(measure "$bench" pack "$file")
    lint+=("$other") inspected+=("$mine") rewritten+=("$again") staged+=("$stage") packed+=("$pack")
    inspect_ratios+=("$(ratio "$mine" "$other")") rewrite_ratios+=("$(ratio "$again" "$other")")
    stage_ratios+=("$(ratio "$stage" "$other")") pack_ratios+=("$(ratio "$pack" "$other")")
    clock+=("$other_clock/$mine_clock/$again_clock")
    ((kb > peak_kb)) && peak_kb=$kb
  done
  inspect_ratio=$(median "${inspect_ratios[@]}")
  rewrite_ratio=$(median "${rewrite_ratios[@]}")
  stage_ratio=$(median "${stage_ratios[@]}")
  pack_ratio=$(median "${pack_ratios[@]}")
  factor=$(awk -v kb="$peak_kb" -v bytes="$bytes" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')

  echo "== $format: $file ($bytes bytes, $(cat "$file.media") media files)"
  printf 'xmllint  seconds    %s\n' "${lint[*]}"
  printf 'inspect  seconds    %s, ratios %s: median %s\n' "${inspected[*]}" "${inspect_ratios[*]}" "$inspect_ratio"
  printf 'rewrite  seconds    %s, ratios %s: median %s\n' "${rewritten[*]}" "${rewrite_ratios[*]}" "$rewrite_ratio"
  printf 'stage    seconds    %s, ratios %s: median %s (inspect without the media files)\n' "${staged[*]}" \
    "${stage_ratios[*]}" "$stage_ratio"
  printf 'pack     seconds    %s, ratios %s: median %s (pack timeline written, no media)\n' "${packed[*]}" \
    "${pack_ratios[*]}" "$pack_ratio"
  printf 'clock    seconds    %s (xmllint/inspect/rewrite per round)\n' "${clock[*]}"
  printf 'inspect  peak RSS   %.1f MB = %s x the timeline\n' "$(awk -v kb="$peak_kb" 'BEGIN { print kb / 1024 }')" "$factor"
  check "$format inspect at most 1.0 x xmllint" "$inspect_ratio <= 1.0"
  check "$format rewrite at most 0.5 x xmllint" "$rewrite_ratio <= 0.5"
  check "$format inspect peak RSS at most 2 x the timeline" "$factor <= 2"
done

((big_mb > 0)) || exit $status
for format in fcpxml xmeml; do
  file=$(timeline "$format" "$big_mb")
  bytes=$(stat -c %s "$file")
  read -r other _ _ < <(measure xmllint --stream --noout "$file")
  if read -r mine kb _ < <(inspect "$file") && [[ -n ${kb:-} ]]; then
    factor=$(awk -v kb="$kb" -v bytes="$bytes" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')
    echo "== $format, big: $file ($bytes bytes)"
    printf 'inspect  %s s against xmllint %s s (%s), peak RSS %.1f MB = %s x the timeline\n' "$mine" "$other" \
      "$(ratio "$mine" "$other")" "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$factor"
    check "$format big timeline inspected, peak RSS at most 2 x the timeline" "$factor <= 2"
  else
    echo "MISSED  $format big timeline: inspect failed"
    status=1
  fi
done
exit $status
