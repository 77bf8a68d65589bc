#!/usr/bin/env bash
# Installs what the build, the tests and the page tests need on Debian 12 (run as root).
# Packages already present are skipped, so a second run costs a few seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake make pkg-config libgtest-dev libssl-dev libboost1.81-dev libutf8proc-dev
          unicode-data libxml2-utils chromium nodejs npm
          time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs may come from another source with npm bundled; only ask apt for npm when none is there.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
read -ra missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

# The page tests drive the system's chromium through playwright-core, pinned by package-lock.json.
if [[ -f "$here/tests/page/package.json" && ! -d "$here/tests/page/node_modules/playwright-core" ]]; then
  (cd "$here/tests/page" && npm ci --no-audit --no-fund --silent)
fi
