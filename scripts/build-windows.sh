#!/usr/bin/env bash
# Builds the Windows program build-windows/veltrix.exe and the Windows test
# programs with Debian's mingw-w64, installing what is missing (run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh build
install_packages g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest

out=build-windows
prefix=$PWD/$out/prefix
toolchain=$PWD/cmake/mingw-w64.cmake
# GoogleTest for Windows, from the sources that Debian's googletest package installs.
if [[ ! -f $prefix/lib/libgtest.a ]]; then
  step "Configuring GoogleTest for Windows" cmake -S /usr/src/googletest -B "$out/googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
  step "Building GoogleTest for Windows" cmake --build "$out/googletest" -j"$(nproc)"
  step "Installing GoogleTest into $prefix" cmake --install "$out/googletest"
fi
step "Configuring the Windows build" cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON -DBUILD_TESTING=ON -DVELTRIX_WINDOWS_PREFIX="$prefix"
cmake --build "$out" -j"$(nproc)"
