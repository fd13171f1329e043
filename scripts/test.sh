#!/usr/bin/env bash
# Installs everything, builds, and runs every test:
#   formatters and linters on the C++ and the shell scripts (scripts/lint.sh)
#   release build: unit tests, vault format interop, kill-during-save durability, the real
#     window under Xvfb driven through WebKitWebDriver; then its Debian package, checked
#     (scripts/check-package.sh)
#   debug build with AddressSanitizer + UndefinedBehaviorSanitizer: unit tests, interop
#   the Windows platform unit and the units above it, cross-built with mingw-w64, under wine
#   libFuzzer targets for a bounded time (KUREDORA_FUZZ_SECONDS per target, default 60)
#   the user interface's tests, when the ui/ project is present
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for preset in release debug; do
  echo "== build ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

scripts/lint.sh

echo "== tests (release)"
ctest --preset release -j "$jobs"
echo "== Debian package (release)"
scripts/check-package.sh
echo "== tests (debug, sanitizers)"
# Process-level tests run once, on the release build: GTK's own allocations would drown the real
# window's run in leak reports, and the sanitizers' shadow memory does not fit under the address
# space limit of the out-of-memory check.
ctest --preset debug -j "$jobs" -E "vault_durability|password_change_durability|concurrent_writers|window_end_to_end"

echo "== Windows units (mingw-w64 cross build, run under wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
wine_prefix="$(mktemp -d)"
WINEPREFIX="$wine_prefix" ctest --preset windows
rm -rf "$wine_prefix"

echo "== fuzzing"
scripts/fuzz.sh "${KUREDORA_FUZZ_SECONDS:-60}"

if [[ -x scripts/test-ui.sh ]]; then
  echo "== user interface"
  scripts/test-ui.sh
fi
echo "all tests passed"
