#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#     scripts/fuzz.sh [SECONDS_PER_TARGET]      (default 60)
# A crash, a sanitizer report or a leak fails the run; the input is left in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
for target in entry_list arguments decrypt_vault; do
  corpus=$(mktemp -d)
  cp tests/fuzz/seeds/"$target"/* "$corpus"/
  echo "== ${target}_fuzz for ${seconds}s"
  # Deep nesting and long strings are within reach of max_len.
  if ! build/fuzz/${target}_fuzz "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/${target}-" \
    >"$findings/${target}.log" 2>&1; then
    tail -n 40 "$findings/${target}.log"
    echo "${target}_fuzz FAILED"
    rm -rf "$corpus"
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$findings/${target}.log" || true
  rm -rf "$corpus"
done
echo "fuzzing: no crash, no sanitizer report"
