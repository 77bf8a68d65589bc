#!/usr/bin/env bash
# Installs what is missing on Debian 12 (run as root). Packages already
# present are skipped, so a second run costs a few seconds.
#   install-deps.sh          everything: the build, the tests and the page tests
#   install-deps.sh build    only what building the program needs
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

build=(g++ cmake make pkg-config libssl-dev libboost1.81-dev unicode-data)
# Drive images for the tests of packs onto removable drives: exFAT, NTFS and
# FAT through FUSE drivers, as this host mounts them; libfuse3 for our own
# small FUSE servers.
tests=(libgtest-dev libxml2-utils chromium time fuse3 libfuse3-dev exfat-fuse exfatprogs ntfs-3g dosfstools fusefat)
# The pack benchmark's baseline of what a user would otherwise run.
tests+=(rsync)
# nodejs may come from another source with npm bundled; only ask apt for them when none is there.
command -v node >/dev/null 2>&1 || tests+=(nodejs)
command -v npm >/dev/null 2>&1 || tests+=(npm)

if [[ ${1:-all} == build ]]; then
  install_packages "${build[@]}"
  exit 0
fi
install_packages "${build[@]}" "${tests[@]}"

# The page tests drive the system's chromium through playwright-core, pinned by package-lock.json.
if [[ -f "$here/tests/page/package.json" && ! -d "$here/tests/page/node_modules/playwright-core" ]]; then
  step "Installing the page tests' node modules" \
    bash -c "cd '$here/tests/page' && npm ci --no-audit --no-fund"
fi
