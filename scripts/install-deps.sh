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
  # the desktop program: window, web view, fonts for Japanese and colour emoji
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-cjk fonts-noto-color-emoji
  # real-window tests: a virtual display, WebDriver for the web view, native-dialog keys,
  # the clipboard, screenshots
  xvfb xauth webkit2gtk-driver xdotool xclip x11-utils imagemagick
  # process-level tests: a private session bus (dbus-run-session), a real clipboard manager,
  # a debugger that must fail to attach; the desktop's signals sent with gdbus, and a stand-in
  # for logind written with GLib's Python bindings
  dbus-bin dbus-daemon dbus-session-bus-common copyq gdb libglib2.0-bin python3-gi
  # the input-method window test: IBus, GTK's module for it and Mozc, a Japanese input method
  ibus ibus-gtk3 ibus-mozc
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the Windows side of the platform layer, cross-built and run under wine
  g++-mingw-w64-x86-64-posix wine64 googletest
  # the independent implementation of the vault format used by the format tests
  python3 python3-argon2 python3-cryptography
  # formatters and linters for the C++, the shell scripts and the Python tests and tools
  clang-format clang-tidy shellcheck shfmt flake8
  # the Debian package's checks: lintian, the desktop entry's and the software centre entry's
  # validators (dpkg-shlibdeps, which computes its dependencies, comes with build-essential)
  lintian desktop-file-utils appstream
)

# npm builds the user interface. Machines of this project come with Node.js and npm; a bare
# Debian 12 gets Debian's own, whose Node.js 18 is too old for the page's tools: install-ui.sh
# then brings a pinned Node.js 22 into .tools/node (scripts/node-env.sh), which runs Debian's npm.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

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
