#!/usr/bin/env bash
# Formats every C++ source of the repository in the house style
# (.clang-format); with --check, changes nothing and fails when a file is
# not formatted, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files as the house style has them"
else
  clang-format -i "${files[@]}"
fi
