#!/usr/bin/env bash
# SHA-256 throughput: OpenSSL on Linux next to CNG in the Windows program
# under Wine, side by side in one run. Wine's CNG is not Windows', so the
# figure is information about the test host, not about users' machines.
# Usage: bench/digest/run.sh   (builds both; SIZE_MB and ROUNDS pass through)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
bash scripts/build-windows.sh >/dev/null
step "Configuring the Linux benchmarks" cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release \
  -DVELTRIX_BENCH=ON -DBUILD_TESTING=OFF
step "Building digest_bench for Linux" cmake --build build-bench -j"$(nproc)" --target digest_bench
step "Configuring the Windows benchmarks" cmake build-windows -DVELTRIX_BENCH=ON
step "Building digest_bench.exe" cmake --build build-windows -j"$(nproc)" --target digest_bench

export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
linux=$(build-bench/bench/digest/digest_bench)
windows=$(/usr/lib/wine/wine64 build-windows/bench/digest/digest_bench.exe </dev/null 2>/dev/null | tr -d '\r')
echo "OpenSSL on Linux:      $linux"
echo "CNG under Wine:        $windows"
awk -v a="${windows%% *}" -v b="${linux%% *}" 'BEGIN { printf "CNG / OpenSSL:         %.2f\n", a / b }'
