#!/usr/bin/env bash
# Installs everything, builds the release configuration and starts kuredora-invoke, the back
# end's command door: one JSON request per line on standard input, one reply per line out.
#     echo '{"cmd":"is_vault_initialized"}' | scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release >&2

if [[ -t 0 ]]; then
  echo 'kuredora-invoke: type requests such as {"cmd":"is_vault_initialized"}, one per line (Ctrl-D ends)' >&2
fi
exec build/release/kuredora-invoke
