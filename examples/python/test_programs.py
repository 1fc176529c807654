# SPDX-License-Identifier: MIT
"""What a project checks about the thing that starts its child processes,
with the tinytools programs as the child: here the thing under test is
Python's own subprocess module. Put your launcher where subprocess.run is.

Needs the programs' wheel installed (pip install tinytools-programs, or
offline: pip install --no-index --find-links DIST tinytools-programs);
tinytools.arglist and the others are the paths of the
programs pip put into the environment's bin/.
"""

import os
import shutil
import subprocess

import pytest
import tinytools

# The vector a launcher must hand over unchanged: an empty argument, bytes
# that are not UTF-8, % signs, blanks, a tab and a line feed. The bytes are
# POSIX's alone: os.fsencode turns the str that Python decoded them to back
# into those bytes, and subprocess passes bytes as they are.
VECTOR = ["", "50% off", "%PATH%", " two  blanks ", "a\tb", "x\ny"]
if os.name == "posix":
    VECTOR.insert(1, os.fsencode("caf\udce9"))


def arglist_output(argv):
    """What arglist writes for the argument vector ARGV (str or bytes)."""
    lines = [b"argc is %d\n" % len(argv)]
    lines += [b"argv[%d]is %s\n" % (i, os.fsencode(arg)) for i, arg in enumerate(argv)]
    return b"".join(lines)


def test_arglist_gets_the_exact_vector():
    result = subprocess.run([tinytools.arglist, *VECTOR], capture_output=True)
    assert result.stdout == arglist_output([tinytools.arglist, *VECTOR])
    assert result.stderr == b""
    assert result.returncode == 101


def test_the_programs_are_on_path_by_name():
    # In an activated virtual environment, its bin/ is on PATH: the program
    # is found by name and gets that name as argv[0].
    if shutil.which("arglist") is None:
        pytest.skip("arglist is not on PATH: activate the virtual environment")
    assert os.path.samefile(shutil.which("arglist"), tinytools.arglist)
    result = subprocess.run(["arglist", "", "50% off"], capture_output=True)
    assert (result.stdout, result.returncode) == (arglist_output(["arglist", "", "50% off"]), 101)


@pytest.mark.parametrize("args", [[], ["a", "", "b c"], VECTOR])
def test_argcount_counts_the_arguments(args):
    result = subprocess.run([tinytools.argcount, *args], capture_output=True)
    assert (result.stdout, result.returncode) == (b"argc is %d\n" % (len(args) + 1), 101)


# quotient's standard input, what it writes and its exit status.
QUOTIENT = [
    (b"7,2\n", b"v =3.000000\n", b"", 0),
    (b" -7,\n 2 and the rest", b"v =-3.000000\n", b"", 0),
    (b"-2147483648,-1", b"v =2147483648.000000\n", b"", 0),
    (b"7,0\n", b"", b"quotient: division by zero\n", 1),
    (b"", b"", b"quotient: expected a number\n", 1),
    (b"7;2\n", b"", b"quotient: expected ',' after the first number\n", 1),
    (b"2147483648,1\n", b"", b"quotient: number out of range\n", 1),
]


@pytest.mark.parametrize("stdin, stdout, stderr, status", QUOTIENT)
def test_quotient_reads_standard_input(stdin, stdout, stderr, status):
    result = subprocess.run([tinytools.quotient], input=stdin, capture_output=True)
    assert (result.stdout, result.stderr, result.returncode) == (stdout, stderr, status)


def test_quotient_leaves_the_rest_of_a_file(tmp_path):
    # The child and the caller share the file: quotient takes the pair and
    # leaves the rest for the next reader.
    (tmp_path / "input").write_bytes(b"7,2;the rest\n")
    with open(tmp_path / "input", "rb") as stdin:
        result = subprocess.run([tinytools.quotient], stdin=stdin, capture_output=True)
        assert (result.stdout, result.returncode) == (b"v =3.000000\n", 0)
        assert stdin.read() == b";the rest\n"
