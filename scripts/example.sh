#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh build
# A build folder of its own: the example needs no test framework.
step "Configuring" cmake -S . -B build-example -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
step "Building veltrix" cmake --build build-example -j"$(nproc)" --target veltrix
VELTRIX=$PWD/build-example/veltrix bash examples/run.sh
