#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux
# suite, the same suite built with the address and undefined-behaviour
# sanitizers, and the Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh

find_corpus
# The benchmarks are built here (not run), so that they keep compiling.
configure build -DBUILD_TESTING=ON -DVELTRIX_BENCH=ON "${corpus[@]}"
step "Building build" cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

echo "== The unit and black-box tests and the fuzz seeds built with the sanitizers"
configure build-asan -DBUILD_TESTING=ON -DVELTRIX_SANITIZE=ON "${corpus[@]}"
step "Building build-asan" cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600 -L 'unit|cli|fuzz-replay'

echo "== Every file operation of pack, open, rescue and a sign-off failing in turn"
configure build-faults -DBUILD_TESTING=OFF -DVELTRIX_FAULTS=ON
step "Building build-faults" cmake --build build-faults -j"$(nproc)" --target veltrix
VELTRIX_FAULT_BINARY=$PWD/build-faults/veltrix ctest --test-dir build --output-on-failure -R '^Faults\.'

# The same black-box tests, and the Windows unit tests, against veltrix.exe under Wine.
bash scripts/test-windows.sh
