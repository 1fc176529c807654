#!/bin/bash
# SPDX-License-Identifier: MIT
# The files written from tools/platforms.txt (each architecture's presets in
# CMakePresets.json, the lists of platforms and presets in the docs) are
# what tools/generate.py writes now: a row added or changed without that
# command, or a generated part edited by hand, fails here. Skipped (77)
# without python3.
#
# usage: generated_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v python3 >/dev/null ||
  { echo "python3 is missing (Debian: python3): the generated files are not checked"; exit 77; }
tools/generate.py --check
echo "ok   CMakePresets.json and the docs' lists are as tools/generate.py writes them"
