#!/usr/bin/env bash
# Formatters and linters for the C++, the shell scripts and the Python tests and tools; the page's
# own (ESLint, Prettier) run in scripts/test-ui.sh. Needs a configured release build for
# clang-tidy's compile commands.
#     scripts/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== lint: clang-format"
mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp' '*.h')
clang-format --dry-run -Werror "${cxx[@]}"

echo "== lint: clang-tidy (core and shell)"
if [[ ! -f build/release/compile_commands.json ]]; then
  cmake --preset release >/dev/null
fi
# The Windows unit is built and checked by the cross build; clang-tidy here has no Windows headers.
# The compile commands are GCC's: clang does not know all of its warning options.
mapfile -t units < <(git ls-files 'src/core/*.cpp' 'src/shell/*.cpp' 'src/shell/**/*.cpp' |
  grep -v '_windows\.cpp$')
if ! printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p build/release --quiet \
    --extra-arg=-Wno-unknown-warning-option >build/clang-tidy.log 2>&1; then
  grep -E -A3 '(warning|error): ' build/clang-tidy.log | head -n 80
  echo "clang-tidy found problems (whole output in build/clang-tidy.log)"
  exit 1
fi

echo "== lint: shellcheck and shfmt"
scripts=(scripts/*.sh .ci/run)
shellcheck "${scripts[@]}"
shfmt -i 2 -ci -d "${scripts[@]}"

echo "== lint: flake8 (Python)"
# Its settings, and the folders it leaves out, are in .flake8.
flake8
