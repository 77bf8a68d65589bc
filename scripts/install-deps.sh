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
tests=(libgtest-dev libxml2-utils time fuse3 libfuse3-dev exfat-fuse exfatprogs ntfs-3g dosfstools fusefat)
# The review page is tested in the engines phones run: Chromium, Firefox ESR,
# and WebKitGTK's MiniBrowser through its WebDriver on a virtual display, with
# the GStreamer plugins that play WAV, MP4, MOV and AAC takes.
tests+=(chromium firefox-esr webkit2gtk-driver xvfb gstreamer1.0-plugins-good gstreamer1.0-libav)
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

# The page tests drive the system's browsers through playwright-core (Chromium)
# and puppeteer-core (Firefox), pinned by package-lock.json; neither downloads
# a browser. They are installed again whenever the lock file has changed.
page=$here/tests/page
if [[ -f $page/package-lock.json ]] && ! cmp -s "$page/package-lock.json" "$page/node_modules/.installed-lock.json"; then
  step "Installing the page tests' node modules" \
    bash -c "cd '$page' && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock.json"
fi
