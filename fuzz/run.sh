#!/usr/bin/env bash
# Builds every fuzz target with clang 16 (installed here if missing) and runs
# each for the given number of seconds (default 120).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
source scripts/lib.sh
bash scripts/install-deps.sh build
install_packages clang-16 libclang-rt-16-dev
step "Configuring build-fuzz" env CXX=clang++-16 cmake -S . -B build-fuzz -DVELTRIX_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "Building build-fuzz" cmake --build build-fuzz -j"$(nproc)"
# The longest input worth trying: a path pair or an address is short, a
# request head and the start of its body fill 16 KiB.
declare -A max_len=([address]=256 [winpath]=1024 [locations]=2048)
# Each target's corpus folder; what a run finds worth keeping is reported by
# the fuzzer itself (crash-* files in the working folder).
works=()
trap 'rm -rf "${works[@]}"' EXIT
for fuzzer in build-fuzz/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  work=$(mktemp -d "/tmp/veltrix-fuzz-$name-XXXXXX")
  works+=("$work")
  seeds=()
  [[ -d fuzz/seeds/$name ]] && seeds+=("fuzz/seeds/$name")
  dict=()
  [[ -f fuzz/$name.dict ]] && dict+=("-dict=fuzz/$name.dict")
  echo "== $name for ${seconds}s"
  "$fuzzer" "$work" "${seeds[@]}" "${dict[@]}" -max_len="${max_len[$name]:-16384}" \
    -max_total_time="$seconds"
done
