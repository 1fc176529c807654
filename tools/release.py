#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The release tool. usage: tools/release.py publish [--dry-run] [--tag TAG] DIST"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

if __name__ == "__main__":
    if sys.argv[1:2] != ["publish"]:
        sys.exit(__doc__.split(". ", 1)[1])
    import publishing

    sys.exit(publishing.main(sys.argv[2:]))
