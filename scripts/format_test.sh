#!/usr/bin/env bash
# Checks that every C and C++ source of the two programs is laid out as the committed
# .clang-format says: clang-format would change nothing.
#   format_test.sh <source root>
set -uo pipefail
command -v clang-format >/dev/null || { echo "SKIP: clang-format is not installed"; exit 77; }
cd "$1" || exit 1
mapfile -t sources < <(find calendar-tool menubar -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "FAIL: run clang-format -i on the files above" >&2
  exit 1
fi
echo "PASS: ${#sources[@]} files"
