#!/usr/bin/env bash
# Prints the desktop program's figures: start-up to the unlock screen's first frame against the
# same shell showing an empty page (median of several runs under Xvfb), the process trees'
# memory, the executable's size and the bridge's round trip.
#     scripts/window-figures.sh [RUNS]     (or scripts/figures.sh window [RUNS])
# KUREDORA_BUILD_DIR picks the build folder (build/release by default); the empty page's shell
# is built beside it, in the same folder's name with "-empty-page" added, and the shell with the
# pre-rendered markup alone with "-markup-only".
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KUREDORA_BUILD_DIR:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target kuredora kuredora-invoke >&2

# The same shell with a page that draws one line of text and nothing else.
empty=$build-empty-page
mkdir -p "$empty/dist"
cat >"$empty/dist/index.html" <<'HTML'
<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><title>empty</title></head>
<body><p>空のページ</p>
<script>requestAnimationFrame(() => performance.mark('unlock-screen-painted'));</script>
</body></html>
HTML
cmake -S . -B "$empty" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUREDORA_UI_DIST="$PWD/$empty/dist" \
  -DKUREDORA_BUILD_TESTS=OFF -DKUREDORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$empty" -j2 --target kuredora >&2

# The same shell with the page's pre-rendered start documents and no script of the page's: the
# floor of what the start page's content costs to show, in time and in memory. It marks its
# first frame as the empty page does.
markup=$build-markup-only
rm -rf "$markup/dist"
mkdir -p "$markup"
cp -r ui/dist "$markup/dist"
for document in "$markup"/dist/index*.html; do
  sed -i -e 's|<script type="module"[^>]*></script>||' \
    -e "s|</body>|<script>requestAnimationFrame(() => performance.mark('unlock-screen-painted'));</script></body>|" \
    "$document"
done
cmake -S . -B "$markup" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUREDORA_UI_DIST="$PWD/$markup/dist" \
  -DKUREDORA_BUILD_TESTS=OFF -DKUREDORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$markup" -j2 --target kuredora >&2

exec /usr/bin/python3 tests/window/window_figures.py "$PWD/$build/kuredora" "$PWD/$empty/kuredora" \
  "${1:-7}" "$PWD/$markup/kuredora"
