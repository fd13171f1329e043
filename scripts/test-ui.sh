#!/usr/bin/env bash
# Tests the user interface: type check, lint, unit tests (Vitest with a fake
# bridge), production build, end-to-end tests (Debian's chromium against the
# dev server with the real back end and a temporary data folder), then prints
# the figures (bundle size after gzip, time to the unlock screen's first paint,
# and with a vault of 2,000 entries the time to show the list and from a
# keystroke in its search field to the next paint).
# Needs scripts/install-ui.sh and the back end's kuredora-invoke, by default
# build/release/kuredora-invoke (override with KUREDORA_INVOKE).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KUREDORA_INVOKE="${KUREDORA_INVOKE:-$root/build/release/kuredora-invoke}"
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
node_env_use --no-fetch
cd "$root/ui"

echo "== ui: type check"
npx --no-install tsc -b

echo "== ui: lint (ESLint, then Prettier's formatting)"
npx --no-install eslint .
npx --no-install prettier --check .

echo "== ui: unit tests"
npx --no-install vitest run

echo "== ui: production build"
npx --no-install vite build

if [[ ! -x "$KUREDORA_INVOKE" ]]; then
  echo "test-ui: kuredora-invoke not found at $KUREDORA_INVOKE; build the back end first" >&2
  exit 1
fi

echo "== ui: end-to-end tests (screenshots in ui/test-artifacts/)"
npx --no-install vitest run --config vitest.e2e.config.ts

echo "== ui: figures"
node scripts/figures.mjs
