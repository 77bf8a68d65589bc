#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh build
step "Configuring" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
step "Building veltrix" cmake --build build -j"$(nproc)" --target veltrix
bash examples/run.sh
