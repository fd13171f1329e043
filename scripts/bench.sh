#!/usr/bin/env bash
# Prints the back end's figures: Argon2id derivation, load and save of 1,000 entries, their
# ratios to the derivation, and the peak memory of one load; then the same load and save through
# kuredora-invoke, one process per call as tests and scripts start it, against a derivation timed
# alongside (KUREDORA_INVOKE_CALLS calls each, 8 by default). Run on a quiet machine.
# One of the pieces of scripts/figures.sh (its "backend").
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target vault_bench invoke_bench kuredora-invoke >&2
build/release/vault_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
build/release/invoke_bench build/release/kuredora-invoke "${KUREDORA_INVOKE_CALLS:-8}"
