#!/usr/bin/env bash
# Builds the Debian package from the release build and checks it before anyone installs it:
#   the software centre's entry (appstreamcli, beside the desktop entry it launches), the desktop
#   entry (desktop-file-validate, not even a hint), lintian (no error, no warning), the files and
#   dependencies the package must carry, one version everywhere, and the real-window test run
#   against the program as the package installs it.
# scripts/test.sh runs it after the release tests; it needs what scripts/install-deps.sh installs.
# KUREDORA_BUILD_DIR picks another folder for the release build (build/release by default).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KUREDORA_BUILD_DIR:-build/release}
echo "== package: build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/kuredora_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || {
  echo "no package at $deb" >&2
  exit 1
}

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

failures=0
fail() {
  echo "package: $*" >&2
  failures=$((failures + 1))
}

echo "== package: files"
for file in usr/bin/kuredora \
  usr/share/applications/jp.kozokura.kuredora.desktop \
  usr/share/icons/hicolor/{16x16,32x32,128x128,256x256}/apps/jp.kozokura.kuredora.png \
  usr/share/metainfo/jp.kozokura.kuredora.metainfo.xml \
  usr/share/man/man1/kuredora.1.gz \
  usr/share/doc/kuredora/copyright usr/share/doc/kuredora/changelog.gz; do
  [[ -f $root/$file ]] || fail "missing /$file"
done
if readelf -S "$root/usr/bin/kuredora" | grep -Eq '\.(symtab|debug_info)\b'; then
  fail "/usr/bin/kuredora is not stripped"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for needed in fonts-noto-cjk fonts-noto-color-emoji libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
    fail "Depends lacks $needed: $depends"
done

# The version is written once, in project(); every packaged text that names it must follow.
release=$(grep -o '<release version="[^"]*"' packaging/jp.kozokura.kuredora.metainfo.xml |
  head -n1 | cut -d'"' -f2)
[[ $release == "$version" ]] || fail "the metainfo's newest release is $release, not $version"
changelog=$(sed -n '1s/^kuredora (\([^)]*\)).*/\1/p' packaging/changelog)
[[ $changelog == "$version" ]] || fail "packaging/changelog begins with $changelog, not $version"
grep -q "^\.TH KUREDORA 1 .*\"kuredora $version\"" packaging/kuredora.1 ||
  fail "packaging/kuredora.1 does not name kuredora $version"

echo "== package: appstreamcli"
# --strict fails on every issue short of the pedantic ones; validate-tree also checks the
# launchable against the desktop entry installed beside it.
appstreamcli validate --no-net --strict "$root/usr/share/metainfo/jp.kozokura.kuredora.metainfo.xml" ||
  fail "appstreamcli validate"
appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli validate-tree"

echo "== package: desktop-file-validate"
# It reports hints on stdout and still ends with status 0: any output is a failure.
report=$(desktop-file-validate "$root/usr/share/applications/jp.kozokura.kuredora.desktop" 2>&1) ||
  fail "desktop-file-validate"
if [[ -n $report ]]; then
  echo "$report" >&2
  fail "desktop-file-validate reported issues"
fi

echo "== package: lintian"
# Every tag shown, informational ones included; errors and warnings fail.
lintian --display-info --fail-on error,warning "$deb" || fail "lintian"

if ((failures > 0)); then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi

echo "== package: the real window, with the program as the package installs it"
/usr/bin/python3 tests/window/window_e2e.py "$root/usr/bin/kuredora" test-artifacts/package

echo "package $deb passed"
