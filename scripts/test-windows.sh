#!/usr/bin/env bash
# Builds the Windows program and its tests (build-windows.sh), then runs
# under Wine: the Windows unit test programs, and the black-box tests of the
# Linux build (tests/cli and the page test) against veltrix.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
source scripts/lib.sh
bash scripts/build-windows.sh
if [[ ! -x build/cli_driver_test ]]; then
  bash scripts/install-deps.sh
  step "Configuring the Linux build" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON -DBUILD_TESTING=ON
fi
cmake --build build -j"$(nproc)"

# One Wine prefix and one Wine server for the whole run: a cold start costs
# seconds per process. The server and the prefix's services are started with
# their output going nowhere, so that no test's pipes are held open by them.
export WINEPREFIX=$here/build-windows/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
step "Starting Wine" bash -c "echo null | '$wine' '$here/build-windows/veltrix.exe' </dev/null >/dev/null 2>&1; true"

# The tests start this in place of the Linux program. Wine finds its server
# through TMPDIR, so the Windows program gets a test's TMPDIR as its TMP and
# TEMP instead, which is where Windows looks for its temporary folder.
runner=$here/build-windows/veltrix-wine
cat >"$runner" <<RUNNER
#!/bin/sh
if [ -n "\${TMPDIR:-}" ]; then export TMP="\$TMPDIR" TEMP="\$TMPDIR"; fi
export TMPDIR='${TMPDIR:-/tmp}'
exec '$wine' '$here/build-windows/veltrix.exe' "\$@"
RUNNER
chmod +x "$runner"

echo "== Windows unit tests under Wine"
ctest --test-dir build-windows --output-on-failure --timeout 600
echo "== Black-box tests against veltrix.exe under Wine"
export VELTRIX_BINARY=$runner VELTRIX_TARGET=windows
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 -L cli
echo "== The review page in Chromium against veltrix.exe under Wine"
node tests/page/run.mjs
