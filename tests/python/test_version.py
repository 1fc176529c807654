# SPDX-License-Identifier: MIT
"""The version is written once, in project(... VERSION) of CMakeLists.txt
(tools/targets.py reads it): every other file that states it must state
the same. Each row: a file, and a pattern whose group is the version as
that file states it; every match must agree, and the pattern must match
at least once (a file that no longer states the version is dropped from
this table, not left to pass unchecked)."""

import os
import re
import sys

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))

import targets  # noqa: E402

V = r"(\d+\.\d+\.\d+)"
STATED = [
    # The newest entry of the Debian package's changelog.
    ("packaging/changelog", r"\Atinytools \(" + V + r"\)"),
    ("man/arglist.1", r'^\.TH \S+ 1 \S+ "tinytools ' + V + '"'),
    ("man/argcount.1", r'^\.TH \S+ 1 \S+ "tinytools ' + V + '"'),
    ("man/quotient.1", r'^\.TH \S+ 1 \S+ "tinytools ' + V + '"'),
    ("examples/node/package.json", r'"tinytools": "' + V + '"'),
    ("README.md", r"tinytools[-:]" + V),
    ("docs/design.md", r"(?:tinytools[_:]|targets\.py files |oci:build/oci:)" + V),
    ("docs/windows.md", r"tinytools-" + V + "-win64"),
    ("docs/kubernetes/pod.yaml", r"tinytools:" + V),
    ("tools/release.py", r"(?:oci:OUT:|tinytools:)" + V),
    ("tests/image_test.sh", r"build/oci " + V),
]


def statements(path, pattern):
    """(line number, version) of each place PATTERN finds in PATH."""
    with open(os.path.join(TOP, path), encoding="utf-8") as text:
        content = text.read()
    return [(content.count("\n", 0, m.start()) + 1, m.group(1)) for m in re.finditer(pattern, content, re.M)]


@pytest.mark.parametrize("path,pattern", STATED, ids=[p for p, _ in STATED])
def test_version_agrees(path, pattern):
    version = targets.version()
    found = statements(path, pattern)
    assert found, "%s states no version where this test looks for it (%s)" % (path, pattern)
    wrong = ["%s:%d states %s" % (path, line, stated) for line, stated in found if stated != version]
    assert not wrong, "; ".join(wrong) + ", but CMakeLists.txt's project() says " + version
