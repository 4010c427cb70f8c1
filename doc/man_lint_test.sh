#!/usr/bin/env bash
# Checks manual pages as man(1) renders them: mandoc's linter, groff with every warning
# on, and man -l itself must report nothing.
#   man_lint_test.sh <page>...
set -uo pipefail
for tool in mandoc groff man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

failed=0
report() {
  local what=$1 output=$2
  [ -z "$output" ] && return
  echo "FAIL: $what" >&2
  echo "$output" >&2
  failed=1
}
for page in "$@"; do
  name=$(basename "$page")
  report "mandoc -T lint $name" "$(mandoc -T lint -W warning "$page" 2>&1)"
  report "groff -ww $name" "$(LC_ALL=C.UTF-8 groff -ww -man -K utf8 -T utf8 -z "$page" 2>&1)"
  report "man -l $name" "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)"
  [ -n "$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)" ] || report "man -l $name" "renders nothing"
done
[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
