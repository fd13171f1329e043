#!/usr/bin/env bash
# Prints the performance figures; it measures and asserts nothing. One entry point for the three
# kinds, each of which builds what it needs first (build output goes to stderr):
#     scripts/figures.sh backend [BENCHMARK_OPTIONS...]   scripts/bench.sh: Argon2id, load and
#                                                         save of 1,000 entries, kuredora-invoke
#     scripts/figures.sh window [RUNS]                    scripts/window-figures.sh: the program's
#                                                         start-up and memory under Xvfb
#     scripts/figures.sh page [RUNS]                      ui/scripts/figures.mjs: the page's bundle
#                                                         and timings in chromium
#     scripts/figures.sh [all]                            the three, in that order, default runs
# KUREDORA_INVOKE_CALLS (backend) and KUREDORA_BUILD_DIR (window) are passed on. What each figure
# means and today's values: docs/performance.md. Run on a quiet machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() {
  echo "usage: scripts/figures.sh [backend|window|page|all] [ARGS...]" >&2
  exit 2
}

page() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target kuredora-invoke >&2
  (
    cd ui
    npx --no-install vite build >&2
    KUREDORA_INVOKE="${KUREDORA_INVOKE:-$root/build/release/kuredora-invoke}" \
      FIGURE_RUNS="${1:-${FIGURE_RUNS:-7}}" node scripts/figures.mjs
  )
}

kind=${1:-all}
if (($# > 0)); then shift; fi
case "$kind" in
  backend) exec scripts/bench.sh "$@" ;;
  window) exec scripts/window-figures.sh "$@" ;;
  page) page "$@" ;;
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
