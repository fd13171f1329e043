#!/usr/bin/env bash
# Installs everything, builds the release configuration and starts kuredora. Without a display
# (a server, a CI machine) the window opens on a virtual one (Xvfb) instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release >&2

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "kuredora: no display; starting it on a virtual one (xvfb-run)" >&2
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" build/release/kuredora
fi
exec build/release/kuredora
