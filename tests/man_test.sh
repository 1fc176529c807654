#!/bin/bash
# SPDX-License-Identifier: MIT
# Renders every manual page given and fails on any warning from the
# formatter, or on a page that renders to nothing.
set -uo pipefail
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  if command -v man >/dev/null; then
    warnings+=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  fi
  lines=$(MANWIDTH=80 groff -man -Tutf8 "$page" 2>/dev/null | grep -c .)
  if [[ -n $warnings || $lines -lt 10 ]]; then
    echo "FAIL $page ($lines lines): $warnings"
    status=1
  else
    echo "ok   $page ($lines lines)"
  fi
done
exit $status
