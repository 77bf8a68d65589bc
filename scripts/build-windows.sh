#!/usr/bin/env bash
# Builds the Windows program build-windows/veltrix.exe and the Windows test
# programs with Debian's mingw-w64, installing what is missing (run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh build
install_packages g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest zip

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
find_corpus
configure "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=ON -DVELTRIX_WINDOWS_PREFIX="$prefix" \
  "${corpus[@]}"
step "Building $out" cmake --build "$out" -j"$(nproc)"

# What a user downloads: the program, the licences of what is linked into it
# (Boost's headers, the mingw-w64 runtime with winpthreads, libstdc++ under
# the GCC runtime library exception) from Debian's copyright files, and the
# checksums of all of them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
staging=$out/release/veltrix-$version-windows-x64
rm -rf "$out/release"
mkdir -p "$staging/licenses"
x86_64-w64-mingw32-strip -o "$staging/veltrix.exe" "$out/veltrix.exe"
sed -n '/^ *Boost Software License - Version 1.0/,/DEALINGS IN THE SOFTWARE/p' \
  /usr/share/doc/libboost1.81-dev/copyright | sed 's/^ //' >"$staging/licenses/Boost.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$staging/licenses/mingw-w64-runtime-and-winpthreads.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$staging/licenses/gcc-runtime-library-exception.txt"
cp /usr/share/common-licenses/GPL-3 "$staging/licenses/GPL-3.txt"
[[ -s $staging/licenses/Boost.txt ]] || { echo "no Boost licence text found" >&2; exit 1; }
(cd "$staging" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
(cd "$out/release" && zip -qrX "../veltrix-$version-windows-x64.zip" "veltrix-$version-windows-x64")
echo "Built $out/veltrix.exe and $out/veltrix-$version-windows-x64.zip"
