#!/usr/bin/env bash
# Measures rewrite against `xmllint --stream --noout` on the same generated
# FCPXML timeline, side by side in one run, and the peak memory of rewrite
# and of editOnly. Prints the figures and whether each bound holds:
#   rewrite: peak resident memory under 32 MB, time at most xmllint's;
#   editOnly: peak resident memory under four times the document's size.
# Environment: BUILD_DIR (default <repo>/build-bench), DATA_DIR (default
# /tmp/veltrix-bench), REWRITE_MB (200), EDIT_MB (50), ROUNDS (5).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
data=${DATA_DIR:-/tmp/veltrix-bench}
rewrite_mb=${REWRITE_MB:-200}
edit_mb=${EDIT_MB:-50}
rounds=${ROUNDS:-5}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRIX_BENCH=ON -DBUILD_TESTING=OFF &&
       cmake --build "$build" --target generate_timeline rewrite_bench -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
bench=$build/bench/rewrite/rewrite_bench

mkdir -p "$data"
big=$data/timeline-${rewrite_mb}mb.fcpxml
small=$data/timeline-${edit_mb}mb.fcpxml
[[ -s $big ]] || "$build/bench/rewrite/generate_timeline" "$rewrite_mb" >"$big"
[[ -s $small ]] || "$build/bench/rewrite/generate_timeline" "$edit_mb" >"$small"

# Runs a command under /usr/bin/time; prints "elapsed-seconds peak-kilobytes".
measure() {
  local out
  out=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null
  cat "$out"
  rm -f "$out"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The two programs run in turns, so that both meet the same load; each
# round gives one ratio, and their median is the figure.
ours=() theirs=() ratios=() peak_kb=0
for ((i = 1; i <= rounds; i++)); do
  read -r mine kb < <(measure "$bench" rewrite "$big")
  read -r other _ < <(measure xmllint --stream --noout "$big")
  ours+=("$mine") theirs+=("$other")
  ratios+=("$(awk -v a="$mine" -v b="$other" 'BEGIN { printf "%.3f", a / b }')")
  ((kb > peak_kb)) && peak_kb=$kb
done
read -r edit_seconds edit_kb < <(measure "$bench" edit "$small")

big_bytes=$(stat -c %s "$big")
small_bytes=$(stat -c %s "$small")
ratio=$(printf '%.2f' "$(median "${ratios[@]}")")
edit_factor=$(awk -v kb="$edit_kb" -v bytes="$small_bytes" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')

printf 'document            %s (%d bytes)\n' "$big" "$big_bytes"
printf 'rewrite  seconds    %s (median %s)\n' "${ours[*]}" "$(median "${ours[@]}")"
printf 'xmllint  seconds    %s (median %s)\n' "${theirs[*]}" "$(median "${theirs[@]}")"
printf 'time ratio          %s (rewrite / xmllint --stream --noout, median of %d rounds: %s)\n' \
  "$ratio" "$rounds" "${ratios[*]}"
printf 'rewrite peak RSS    %.1f MB\n' "$(awk -v kb="$peak_kb" 'BEGIN { print kb / 1024 }')"
printf 'editOnly document   %s (%d bytes)\n' "$small" "$small_bytes"
printf 'editOnly            %s s, peak RSS %.1f MB = %s x the document\n' "$edit_seconds" \
  "$(awk -v kb="$edit_kb" 'BEGIN { print kb / 1024 }')" "$edit_factor"

status=0
check() {
  if awk "BEGIN { exit !($2) }"; then echo "ok      $1"; else echo "MISSED  $1"; status=1; fi
}
check "rewrite peak RSS under 32 MB" "$peak_kb < 32 * 1024"
check "rewrite time at most xmllint's" "$ratio <= 1.0"
check "editOnly peak RSS under 4 x the document" "$edit_factor < 4"
exit $status
