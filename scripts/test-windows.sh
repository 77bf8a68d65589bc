#!/usr/bin/env bash
# Builds the Windows program and its tests (build-windows.sh), then runs
# under Wine: the Windows unit test programs, and the black-box tests of the
# Linux build (tests/cli and the page test) against veltrix.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
source scripts/lib.sh
bash scripts/build-windows.sh
if [[ ! -f build/CMakeCache.txt ]]; then
  bash scripts/install-deps.sh
  configure build -DBUILD_TESTING=ON
fi
step "Building build" cmake --build build -j"$(nproc)"

# msvcrt, the C runtime that mingw links, takes the "?" of a "\\?\" path for a
# wildcard in its stat and find functions, and std::filesystem is built on
# them: veltrix.exe may import from it only these functions, none of which
# takes a path or lists a folder (_read and _close work on descriptors, which
# nothing opens).
allowed_crt="___lc_codepage_func ___mb_cur_max_func __iob_func __set_app_type __setusermatherr __wgetmainargs
  __winitenv _aligned_free _aligned_malloc _amsg_exit _assert _beginthreadex _cexit _close _commode _endthreadex
  _errno _exit _fmode _initterm _onexit _read _setjmp _strdup _ultoa _wcmdln abort calloc exit fprintf fputc fputs
  free fwrite getenv localeconv longjmp malloc memchr memcmp memcpy memmove memset printf realloc signal strcmp
  strerror strlen strncmp strncpy tolower vfprintf wcslen"
crt_imports=$(x86_64-w64-mingw32-objdump -p build-windows/veltrix.exe |
  awk '/DLL Name:/ { dll = tolower($3); next } dll == "msvcrt.dll" && /^\t[0-9a-f]+\t/ { print $3 }' | sort -u)
unexpected=$(comm -23 <(echo "$crt_imports") <(tr -s ' \n' '\n' <<<"$allowed_crt" | sed '/^$/d' | sort -u))
if [[ -n $unexpected ]]; then
  echo "veltrix.exe imports C runtime functions that are not allowed:" $unexpected >&2
  exit 1
fi
echo "The C runtime imports of veltrix.exe ... ok"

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
# write_runner RUNNER PROGRAM
write_runner() {
  cat >"$1" <<RUNNER
#!/bin/sh
if [ -n "\${TMPDIR:-}" ]; then export TMP="\$TMPDIR" TEMP="\$TMPDIR"; fi
export TMPDIR='${TMPDIR:-/tmp}'
exec '$wine' '$2' "\$@"
RUNNER
  chmod +x "$1"
}
runner=$here/build-windows/veltrix-wine
write_runner "$runner" "$here/build-windows/veltrix.exe"

echo "== Windows unit tests under Wine"
ctest --test-dir build-windows --output-on-failure --timeout 600
echo "== Black-box tests against veltrix.exe under Wine"
export VELTRIX_BINARY=$runner VELTRIX_TARGET=windows
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 -L cli
echo "== The review page in Chromium, Firefox and WebKit against veltrix.exe under Wine"
node tests/page/run.mjs

echo "== Every file operation of veltrix.exe failing in turn, and files held by another program, under Wine"
configure build-windows-faults -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DBUILD_TESTING=OFF \
  -DVELTRIX_FAULTS=ON
step "Building the Windows fault-injection build" cmake --build build-windows-faults -j"$(nproc)" --target veltrix
write_runner "$here/build-windows-faults/veltrix-wine" "$here/build-windows-faults/veltrix.exe"
VELTRIX_FAULT_BINARY=$here/build-windows-faults/veltrix-wine \
  ctest --test-dir build --output-on-failure --timeout 1200 -R '^Faults\.' 
