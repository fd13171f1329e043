#!/usr/bin/env bash
# Prints the back end's figures: Argon2id derivation, load and save of 1,000 entries, their
# ratios to the derivation, and the peak memory of one load. Run on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target vault_bench >&2
exec build/release/vault_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
