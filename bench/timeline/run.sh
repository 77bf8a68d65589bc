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
#   stat      a plain loop of stat over the timeline's media files, one after
#             the other: inspect's clock time less this, against xmllint's,
#             is what reading the timeline costs inspect beyond a streaming
#             parse
# Rounds run the programs in turn, so that all meet the same load; each
# round gives one ratio per program, and the median of the rounds is the
# figure. Processor seconds (user plus system) are compared for the stages,
# which run on one thread; for inspect, which also asks about its media files
# on several threads, user, system and clock time are printed beside
# xmllint's, with the minor page faults of both. Then inspect's peak resident
# memory against the timeline's size, and one inspect of a BIG_MB timeline of
# each format.
#
# Then a timeline whose root declares NS_PREFIXES namespace prefixes, against
# the same file with plain attributes of the same length in their place:
# inspect, and pack's work on the timeline, at most 2 times as long.
#
# Last, media on a slow share: inspect of a timeline of SLOW_MEDIA media
# files whose drive is a FUSE passthrough (tests/fuse/drive_fs.cpp, "slow")
# that answers each question about a file's attributes after SLOW_US
# microseconds, against the same inspect by the program of commit BASELINE,
# which asks about one file after the other. Both are built here; rounds
# alternate which goes first, and each run starts after the kernel's cached
# names and attributes (one second) have expired, after one untimed run has
# made the mount see every name once.
#
# Prints each figure and whether its bound holds: inspect at most 1.0 times
# xmllint's processor time, and in every round at most 0.1 s of system time
# and 0.7 times xmllint's clock time; rewrite at most 0.5 times xmllint;
# inspect's peak memory at most twice the timeline's size (also for the big
# timelines, which must be handled); on the slow share, at most 0.2 times
# the clock time of one file after the other.
# Environment: BUILD_DIR (default <repo>/build-bench), DATA_DIR (default
# /tmp/veltrix-bench), MB (200), BIG_MB (1000; 0 leaves the big ones out),
# ROUNDS (3), SLOW_MEDIA (10000; 0 leaves the slow share out), SLOW_US (500),
# NS_PREFIXES (100000; 0 leaves the namespace case out), NS_RUNS (10),
# BASELINE (5ea59d2, the last commit that examined one file after the other).
# Every round prints the machine's load (one-minute average) as it starts.
# Generated timelines, media and the baseline's build stay in DATA_DIR for
# later runs. The slow share needs /dev/fuse, fuse3 and root; it is skipped
# with the reason when they are missing, and always unmounted.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
data=${DATA_DIR:-/tmp/veltrix-bench}
mb=${MB:-200}
big_mb=${BIG_MB:-1000}
rounds=${ROUNDS:-3}
slow_media=${SLOW_MEDIA:-10000}
slow_us=${SLOW_US:-500}
baseline=${BASELINE:-5ea59d2}
ns_prefixes=${NS_PREFIXES:-100000}
ns_runs=${NS_RUNS:-10}

log=$(mktemp)
mounted=""
cleanup() {
  if [[ -n $mounted ]]; then
    umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT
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
  if [[ ! -s $file.media || ! -s $file.list ]]; then
    "$build/bench/timeline/generate_timeline" "$size" "$format" >"$file"
    grep -oE 'file://(localhost)?/D:/[^"<]*' "$file" | sed -E 's|^file://(localhost)?/D:/||; s|%20| |g' |
      sort -u | awk -v root="$VELTRIX_DRIVES/D/" '{ print root $0 }' >"$file.list"
    sed 's|/[^/]*$||' "$file.list" | sort -u | tr '\n' '\0' | xargs -0 mkdir -p
    tr '\n' '\0' <"$file.list" | xargs -0 touch
    wc -l <"$file.list" >"$file.media"
  fi
  echo "$file"
}

# Runs a command under GNU time; prints "user system peak-kilobytes clock
# minor-faults" in seconds, or nothing when the command fails.
measure() {
  local out
  out=$(mktemp)
  if /usr/bin/time -f '%U %S %M %e %R' -o "$out" "$@" >/dev/null; then
    cat "$out"
  else
    echo "failed: $*" >&2
  fi
  rm -f "$out"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -1; }

status=0
check() {
  if awk "BEGIN { exit !($2) }"; then echo "ok      $1"; else echo "MISSED  $1"; status=1; fi
}

# inspect PROGRAM TIMELINE: one inspect request for the timeline's file.
inspect() {
  local program=$1 windows=$2
  measure "$program" <<<"{\"Action\":\"inspect\",\"Timeline\":\"${windows//\\/\\\\}\"}"
}

for format in fcpxml xmeml; do
  file=$(timeline "$format" "$mb")
  bytes=$(stat -c %s "$file")
  lint=() inspected=() rewritten=() staged=() packed=() inspect_ratios=() rewrite_ratios=() stage_ratios=()
  pack_ratios=() clock_ratios=() systems=() lines=() peak_kb=0 beyond_ratios=() loads=()
  for ((i = 1; i <= rounds; i++)); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    read -r lu ls _ lc lf < <(measure xmllint --stream --noout "$file")
    read -r iu is kb ic ifl < <(inspect "$veltrix" "C:\\Timelines\\$(basename "$file")")
    read -r _ _ _ tc _ < <(measure "$bench" stat "$file.list")
    read -r ru rs _ _ _ < <(measure "$bench" rewrite "$file")
    read -r su ss _ _ _ < <(measure "$bench" stage "$file")
    read -r pu ps _ _ _ < <(measure "$bench" pack "$file")
    other=$(sum "$lu" "$ls") mine=$(sum "$iu" "$is")
    lint+=("$other") inspected+=("$mine") rewritten+=("$(sum "$ru" "$rs")") staged+=("$(sum "$su" "$ss")")
    packed+=("$(sum "$pu" "$ps")")
    inspect_ratios+=("$(ratio "$mine" "$other")") rewrite_ratios+=("$(ratio "$(sum "$ru" "$rs")" "$other")")
    stage_ratios+=("$(ratio "$(sum "$su" "$ss")" "$other")") pack_ratios+=("$(ratio "$(sum "$pu" "$ps")" "$other")")
    clock_ratios+=("$(ratio "$ic" "$lc")") systems+=("$is")
    beyond_ratios+=("$(awk -v i="$ic" -v t="$tc" -v l="$lc" 'BEGIN { printf "%.3f", (i - t) / l }')")
    lines+=("$(printf 'round %d (load %s)  xmllint user %s sys %s clock %s (%s faults); inspect user %s sys %s clock %s (%s faults): clock %s; stat loop clock %s: (inspect - stat loop) / xmllint %s' \
      "$i" "${loads[-1]}" "$lu" "$ls" "$lc" "$lf" "$iu" "$is" "$ic" "$ifl" "$(ratio "$ic" "$lc")" "$tc" "${beyond_ratios[-1]}")")
    ((kb > peak_kb)) && peak_kb=$kb
  done
  inspect_ratio=$(median "${inspect_ratios[@]}")
  rewrite_ratio=$(median "${rewrite_ratios[@]}")
  stage_ratio=$(median "${stage_ratios[@]}")
  pack_ratio=$(median "${pack_ratios[@]}")
  factor=$(awk -v kb="$peak_kb" -v bytes="$bytes" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')

  echo "== $format: $file ($bytes bytes, $(cat "$file.media") media files)"
  printf '%s\n' "${lines[@]}"
  printf 'inspect  clock ratios %s: median %s, largest %s; system seconds %s: median %s, largest %s\n' \
    "${clock_ratios[*]}" "$(median "${clock_ratios[@]}")" "$(largest "${clock_ratios[@]}")" "${systems[*]}" \
    "$(median "${systems[@]}")" "$(largest "${systems[@]}")"
  printf 'inspect  (clock - stat loop) / xmllint clock %s: median %s (load %s)\n' "${beyond_ratios[*]}" \
    "$(median "${beyond_ratios[@]}")" "$(median "${loads[@]}")"
  printf 'xmllint  seconds    %s (user + system)\n' "${lint[*]}"
  printf 'inspect  seconds    %s, ratios %s: median %s\n' "${inspected[*]}" "${inspect_ratios[*]}" "$inspect_ratio"
  printf 'rewrite  seconds    %s, ratios %s: median %s\n' "${rewritten[*]}" "${rewrite_ratios[*]}" "$rewrite_ratio"
  printf 'stage    seconds    %s, ratios %s: median %s (inspect without the media files)\n' "${staged[*]}" \
    "${stage_ratios[*]}" "$stage_ratio"
  printf 'pack     seconds    %s, ratios %s: median %s (pack timeline written, no media)\n' "${packed[*]}" \
    "${pack_ratios[*]}" "$pack_ratio"
  printf 'inspect  peak RSS   %.1f MB = %s x the timeline\n' "$(awk -v kb="$peak_kb" 'BEGIN { print kb / 1024 }')" "$factor"
  check "$format inspect at most 1.0 x xmllint (processor)" "$inspect_ratio <= 1.0"
  check "$format inspect system time at most 0.1 s in every round" "$(largest "${systems[@]}") <= 0.1"
  check "$format inspect clock at most 0.7 x xmllint in every round" "$(largest "${clock_ratios[@]}") <= 0.7"
  check "$format rewrite at most 0.5 x xmllint" "$rewrite_ratio <= 0.5"
  check "$format inspect peak RSS at most 2 x the timeline" "$factor <= 2"
done

if ((big_mb > 0)); then
  for format in fcpxml xmeml; do
    file=$(timeline "$format" "$big_mb")
    bytes=$(stat -c %s "$file")
    read -r lu ls _ _ _ < <(measure xmllint --stream --noout "$file")
    if read -r iu is kb _ _ < <(inspect "$veltrix" "C:\\Timelines\\$(basename "$file")") && [[ -n ${kb:-} ]]; then
      factor=$(awk -v kb="$kb" -v bytes="$bytes" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')
      echo "== $format, big: $file ($bytes bytes)"
      printf 'inspect  %s s against xmllint %s s (%s), peak RSS %.1f MB = %s x the timeline\n' "$(sum "$iu" "$is")" \
        "$(sum "$lu" "$ls")" "$(ratio "$(sum "$iu" "$is")" "$(sum "$lu" "$ls")")" \
        "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$factor"
      check "$format big timeline inspected, peak RSS at most 2 x the timeline" "$factor <= 2"
    else
      echo "MISSED  $format big timeline: inspect failed"
      status=1
    fi
  done
fi

# Namespace declarations: inspect (and pack's work on the timeline) of a
# timeline whose root declares NS_PREFIXES namespace prefixes, against the
# same file with plain attributes of the same length in their place. Each
# round times NS_RUNS runs of each, one after the other.
namespaces() {
  local declared=$VELTRIX_DRIVES/C/Timelines/namespaces-$ns_prefixes.fcpxml
  local plain=$VELTRIX_DRIVES/C/Timelines/namespaces-$ns_prefixes-plain.fcpxml
  if [[ ! -s $plain ]]; then
    awk -v n="$ns_prefixes" 'BEGIN {
      printf "<fcpxml version=\"1.10\""
      for (i = 0; i < n; i++) printf " xmlns:p%d=\"urn:x:%d\"", i, i
      print "><resources><format id=\"r0\" name=\"FFVideoFormat1080p25\"/>"
      print "<asset id=\"a0\" format=\"r0\"><media-rep kind=\"original-media\" src=\"file:///D:/Namespaces/clip.mov\"/></asset>"
      print "</resources><library><event><project name=\"Cut\"><sequence format=\"r0\"><spine>"
      for (i = 0; i < 3000; i++) print "<asset-clip ref=\"a0\" duration=\"25/25s\"/>"
      print "</spine></sequence></project></event></library></fcpxml>" }' >"$declared"
    sed 's/ xmlns:p/ xmlns-p/g' "$declared" >"$plain"
    mkdir -p "$VELTRIX_DRIVES/D/Namespaces" && touch "$VELTRIX_DRIVES/D/Namespaces/clip.mov"
  fi
  runs() {
    local program=$1 file=$2 what=$3
    if [[ $what == inspect ]]; then
      measure bash -c 'for ((i = 0; i < $2; i++)); do "$1" <<<"{\"Action\":\"inspect\",\"Timeline\":\"$3\"}" || exit 1; done' \
        _ "$program" "$ns_runs" "C:\\\\Timelines\\\\$(basename "$file")"
    else
      measure bash -c 'for ((i = 0; i < $2; i++)); do "$1" pack "$3" || exit 1; done' _ "$bench" "$ns_runs" "$file"
    fi
  }
  local what
  for what in inspect pack; do
    local ratios=() lines=() i du ds pu ps
    for ((i = 1; i <= rounds; i++)); do
      read -r du ds _ _ _ < <(runs "$veltrix" "$declared" "$what")
      read -r pu ps _ _ _ < <(runs "$veltrix" "$plain" "$what")
      ratios+=("$(ratio "$(sum "$du" "$ds")" "$(sum "$pu" "$ps")")")
      lines+=("$(printf 'round %d  declarations %s s, plain attributes %s s (user + system, %d runs): %s' \
        "$i" "$(sum "$du" "$ds")" "$(sum "$pu" "$ps")" "$ns_runs" "${ratios[-1]}")")
    done
    echo "== $what, $ns_prefixes namespace declarations ($(stat -c %s "$declared") bytes) against plain attributes"
    printf '%s\n' "${lines[@]}"
    printf '%s  ratios %s: median %s\n' "$what" "${ratios[*]}" "$(median "${ratios[@]}")"
    check "$what with $ns_prefixes namespace declarations at most 2 x plain attributes" "$(median "${ratios[@]}") <= 2"
  done
}
((ns_prefixes > 0)) && namespaces

((slow_media > 0)) || exit $status

# The program of the baseline commit, built once from its files alone.
baseline_program() {
  local root=$data/baseline-$baseline
  if [[ ! -x $root/build/veltrix ]]; then
    rm -rf "$root"
    mkdir -p "$root/src"
    git -C "$repo" archive "$baseline" | tar -x -C "$root/src"
    cmake -S "$root/src" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
      cmake --build "$root/build" --target veltrix -j2
  fi >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  echo "$root/build/veltrix"
}

slow_share() {
  if [[ ! -c /dev/fuse || $(id -u) != 0 ]] || ! pkg-config --exists fuse3; then
    echo "== slow share: skipped (needs /dev/fuse, fuse3 and root)"
    return
  fi
  local old drive_fs=$data/drive_fs share=$data/slow-share timeline=$VELTRIX_DRIVES/C/Timelines/slow-$slow_media.fcpxml
  old=$(baseline_program) || { echo "MISSED  slow share: the baseline $baseline did not build"; status=1; return; }
  # shellcheck disable=SC2046
  c++ -O2 -std=c++20 -o "$drive_fs" "$repo/tests/fuse/drive_fs.cpp" $(pkg-config --cflags --libs fuse3)
  # SLOW_MEDIA files in folders of 100, as a share's day folders hold them.
  if [[ ! -s $timeline ]]; then
    rm -rf "$share"
    awk -v n="$slow_media" -v root="$share" 'BEGIN {
      for (i = 0; i < n; i++) printf "%s/Day %03d/clip-%05d.mov\n", root, int(i / 100), i }' >"$share.list"
    sed 's|/[^/]*$||' "$share.list" | sort -u | tr '\n' '\0' | xargs -0 mkdir -p
    tr '\n' '\0' <"$share.list" | xargs -0 touch
    rm -f "$share.list"
    awk -v n="$slow_media" 'BEGIN {
      print "<fcpxml version=\"1.10\"><resources><format id=\"r0\" name=\"FFVideoFormat1080p25\"/>"
      for (i = 0; i < n; i++)
        printf "<asset id=\"a%d\" format=\"r0\"><media-rep kind=\"original-media\" src=\"file:///E:/Day%%20%03d/clip-%05d.mov\"/></asset>\n", i, int(i / 100), i
      print "</resources><library><event><project name=\"Cut\"><sequence format=\"r0\"><spine>"
      for (i = 0; i < n; i++) printf "<asset-clip ref=\"a%d\" duration=\"25/25s\"/>\n", i
      print "</spine></sequence></project></event></library></fcpxml>" }' >"$timeline"
  fi
  mkdir -p "$VELTRIX_DRIVES/E"
  "$drive_fs" slow "$share" "$VELTRIX_DRIVES/E" "$slow_us" || {
    echo "MISSED  slow share: drive_fs did not mount"
    status=1
    return
  }
  mounted=$VELTRIX_DRIVES/E
  local windows="C:\\Timelines\\$(basename "$timeline")" ratios=() lines=() i nu ns nc ou os oc
  # The first look at a name this mount has never seen is answered one at a
  # time here (by the FUSE library or the kernel's side of it), as no share's
  # client does: one untimed run
  # first, so that every timed run meets names seen before and attributes
  # that have expired, and asks once for each file.
  inspect "$veltrix" "$windows" >/dev/null
  for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
      sleep 1.5; read -r nu ns _ nc _ < <(inspect "$veltrix" "$windows")
      sleep 1.5; read -r ou os _ oc _ < <(inspect "$old" "$windows")
    else
      sleep 1.5; read -r ou os _ oc _ < <(inspect "$old" "$windows")
      sleep 1.5; read -r nu ns _ nc _ < <(inspect "$veltrix" "$windows")
    fi
    ratios+=("$(ratio "$nc" "$oc")")
    lines+=("$(printf 'round %d  one after the other: clock %s (user %s sys %s); inspect: clock %s (user %s sys %s): %s' \
      "$i" "$oc" "$ou" "$os" "$nc" "$nu" "$ns" "${ratios[-1]}")")
  done
  umount "$mounted" && mounted=""
  echo "== slow share: $slow_media media files, ${slow_us} us a question, against $baseline"
  printf '%s\n' "${lines[@]}"
  printf 'inspect  clock ratios %s: median %s\n' "${ratios[*]}" "$(median "${ratios[@]}")"
  check "slow share inspect at most 0.2 x one file after the other" "$(median "${ratios[@]}") <= 0.2"
}
slow_share
exit $status
