#!/usr/bin/env bash
# Installs what the user interface needs to build and test, on Debian 12 as
# root: Debian's chromium (the end-to-end tests drive it; playwright cannot
# download browsers here), the Japanese and colour-emoji fonts (without them
# Japanese renders as empty boxes), a Node.js the page's tools accept (the
# system's, or a pinned one fetched into .tools/node, see node-env.sh), and
# the locked npm dependencies of ui/.
# Safe to run again: each step is skipped when already done.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

missing=()
for package in chromium fonts-noto-cjk fonts-noto-color-emoji; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "install-ui: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "install-ui: chromium and fonts already installed"
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "install-ui: npm not found; install Debian's npm (apt-get install npm) first" >&2
  exit 1
fi
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
node_env_use --fetch
echo "install-ui: Node.js $(node --version) ($(command -v node)), npm $(npm --version)"

cd "$root/ui"
# npm ci wipes node_modules and reinstalls; skip it when the tree was
# installed from this very lock file by this very Node.js and npm (a stamp
# with the lock file's hash and both versions): which optional native
# packages npm installs depends on them, so a tree from another Node.js may
# lack the bindings of Rolldown or of Tailwind's oxide.
stamp=node_modules/.kuredora-lock-sha256
want="$(sha256sum package-lock.json | cut -d' ' -f1) node $(node --version) npm $(npm --version)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  echo "install-ui: ui/node_modules is up to date with package-lock.json"
else
  echo "install-ui: npm ci in ui/"
  npm ci --no-audit --no-fund
  echo "$want" >"$stamp"
fi
