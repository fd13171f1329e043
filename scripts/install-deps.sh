#!/usr/bin/env bash
# Brings a Debian 12 machine everything that building and testing kuredora needs.
# Idempotent: packages already present are not fetched again. Run as root (or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # back end libraries
  libsodium-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the independent implementation of the vault format used by the format tests
  python3 python3-argon2 python3-cryptography
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The user interface's packages, browser and fonts, once the ui/ project exists.
if [[ -x scripts/install-ui.sh ]]; then
  scripts/install-ui.sh
fi
