#!/usr/bin/env bash
# Prints the performance figures; it measures and asserts nothing. One entry point for the three
# kinds, each of which builds what it needs first (build output goes to stderr):
#     scripts/figures.sh backend [BENCHMARK_OPTIONS...]   scripts/bench.sh: Argon2id, load and
#                                                         save of 1,000 entries (and per entry up
#                                                         to 50,000), kuredora-invoke
#     scripts/figures.sh window [RUNS]                    scripts/window-figures.sh: the program's
#                                                         start-up and memory under Xvfb
#     scripts/figures.sh page [RUNS]                      ui/scripts/figures.mjs: the page's bundle
#                                                         and timings in chromium
#     scripts/figures.sh [all]                            the three, in that order, default runs
# and, on their own since they take minutes (every step bounded, 300 s by default):
#     scripts/figures.sh window-large [SIZES [TIMEOUT]]   tests/window/large_vault_figures.py: the
#                                                         program on vaults of 2000,50000 entries
#                                                         (the health view on 2,000) and a 20 MiB
#                                                         import
#     scripts/figures.sh page-large [RUNS]                the page's figures, then the same large
#                                                         vault and import in chromium
#     scripts/figures.sh page-import                      only the 20 MiB import in chromium
#                                                         (window-large "" does so in the window)
# KUREDORA_INVOKE_CALLS (backend), KUREDORA_BUILD_DIR (window, window-large) and
# FIGURE_STEP_TIMEOUT (page-large, seconds) are passed on. What each figure means and today's
# values: docs/performance.md. Run on a quiet machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() {
  echo "usage: scripts/figures.sh [backend|window|page|all|window-large|page-large|page-import] [ARGS...]" >&2
  exit 2
}

page() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target kuredora-invoke >&2
  (
    # shellcheck source=scripts/node-env.sh
    source scripts/node-env.sh
    node_env_use --no-fetch
    cd ui
    npx --no-install vite build >&2
    KUREDORA_INVOKE="${KUREDORA_INVOKE:-$root/build/release/kuredora-invoke}" \
      FIGURE_RUNS="${1:-${FIGURE_RUNS:-7}}" node scripts/figures.mjs
  )
}

window_large() {
  local build=${KUREDORA_BUILD_DIR:-build/release}
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j2 --target kuredora kuredora-invoke >&2
  /usr/bin/python3 tests/window/large_vault_figures.py "$PWD/$build/kuredora" "$@"
}

kind=${1:-all}
if (($# > 0)); then shift; fi
case "$kind" in
  backend) exec scripts/bench.sh "$@" ;;
  window) exec scripts/window-figures.sh "$@" ;;
  page) page "$@" ;;
  window-large) window_large "$@" ;;
  page-large) FIGURE_LARGE=1 page "$@" ;;
  page-import) FIGURE_LARGE=import page "$@" ;;
  all)
    (($# == 0)) || usage
    echo "== figures: backend"
    scripts/bench.sh
    echo "== figures: window"
    scripts/window-figures.sh
    echo "== figures: page"
    page
    ;;
  *) usage ;;
esac
