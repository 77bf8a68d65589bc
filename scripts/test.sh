#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux
# suite, the same suite built with the address and undefined-behaviour
# sanitizers, and the Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The benchmarks are built here (not run), so that they keep compiling.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON -DBUILD_TESTING=ON -DVELTRIX_BENCH=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

echo "== The unit and black-box tests and the fuzz seeds built with the sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON -DBUILD_TESTING=ON \
  -DVELTRIX_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600 -L 'unit|cli|fuzz-replay'

echo "== Every file operation of pack, open, rescue and a sign-off failing in turn"
cmake -S . -B build-faults -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON -DBUILD_TESTING=OFF \
  -DVELTRIX_FAULTS=ON
cmake --build build-faults -j"$(nproc)" --target veltrix
VELTRIX_FAULT_BINARY=$PWD/build-faults/veltrix ctest --test-dir build --output-on-failure -R '^Faults\.'

# The same black-box tests, and the Windows unit tests, against veltrix.exe under Wine.
bash scripts/test-windows.sh
