#!/usr/bin/env bash
# The page's test step: locked packages, type check and build (dist/ is what the program embeds), lint,
# unit tests, then the browser tests on Debian's chromium (installed when missing).
# --no-browser stops after the unit tests.
set -euo pipefail
cd "$(dirname "$0")"
# npm ci runs on this node too, so its engine checks see the node the build uses.
source ../../scripts/node-env.sh

npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
npm run --silent lint
npx vitest run
[ "${1:-}" = --no-browser ] && exit 0

if [ ! -x /usr/bin/chromium ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends chromium >/dev/null
fi
# Verbose: each test on its own line.
npx vitest run -c vitest.browser.config.ts --reporter=verbose
