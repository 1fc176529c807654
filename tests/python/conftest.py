# SPDX-License-Identifier: MIT
"""The release folder under test: TINYTOOLS_DIST and TINYTOOLS_VERSION,
set by tests/python_test.sh, for the tests that read it."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def dist():
    folder = os.environ.get("TINYTOOLS_DIST")
    if not folder:
        pytest.fail("TINYTOOLS_DIST names no release folder (tests/python_test.sh sets it)")
    return folder


@pytest.fixture(scope="session")
def version():
    if "TINYTOOLS_VERSION" not in os.environ:
        pytest.fail("TINYTOOLS_VERSION is not set (tests/python_test.sh sets it)")
    return os.environ["TINYTOOLS_VERSION"]
