# SPDX-License-Identifier: MIT
"""tests/index_checks.py against small wheels made here: one that the
public index takes, and the same with one fault planted at a time."""

import base64
import hashlib
import io
import os
import sys
import zipfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import index_checks  # noqa: E402

INFO = "tinytools_programs-1.0.0.dist-info/"


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def make_wheel(files=None, record=None):
    """A wheel of tinytools-programs 1.0.0: FILES (name -> bytes) over the
    usual ones, and RECORD's rows as written, or computed where None."""
    entries = {
        "tinytools/__init__.py": b"",
        "tinytools_programs-1.0.0.data/scripts/arglist": b"\x7fELF program",
        INFO + "METADATA": b"Metadata-Version: 2.1\nName: tinytools-programs\nVersion: 1.0.0\n",
        INFO + "WHEEL": b"Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: py3-none-win_amd64\n",
    }
    entries.update(files or {})
    if record is None:
        record = ["%s,%s,%d" % (name, digest(data), len(data)) for name, data in entries.items()]
        record.append(INFO + "RECORD,,")
    entries[INFO + "RECORD"] = ("\n".join(record) + "\n").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return out.getvalue()


def record_of(wheel):
    return zipfile.ZipFile(io.BytesIO(wheel)).read(INFO + "RECORD").decode().splitlines()


@pytest.mark.parametrize(
    "tag, accepted",
    [
        ("manylinux_2_5_x86_64", True),
        ("manylinux1_x86_64", True),
        ("manylinux2010_i686", True),
        ("manylinux2014_aarch64", True),
        ("manylinux2014_ppc64", True),
        ("manylinux_2_17_ppc64", True),
        ("manylinux_2_17_riscv64", True),
        ("musllinux_1_0_armv7l", True),
        ("musllinux_1_2_s390x", True),
        ("linux_armv6l", True),
        ("linux_armv7l", True),
        ("win32", True),
        ("win_amd64", True),
        ("win_arm64", True),
        ("linux_x86_64", False),
        ("linux_armv8l", False),
        ("linux_mips", False),
        ("manylinux_2_17_mips64", False),
        ("manylinux2014_riscv64", False),
        ("manylinux1_aarch64", False),
        ("musllinux_1_0_ppc64", False),
        ("musllinux_1_0_armv5tel", False),
        ("musllinux_1_0_armv8l", False),
        ("macosx_11_0_arm64", False),
        ("any", False),
    ],
)
def test_platform_tags_on_the_list_and_off_it(tag, accepted):
    assert index_checks.platform_accepted(tag) is accepted


def test_a_wheel_the_index_takes():
    name = "tinytools_programs-1.0.0-py3-none-manylinux_2_17_aarch64.manylinux2014_aarch64.musllinux_1_0_aarch64.whl"
    assert index_checks.problems(name, make_wheel()) == []


def planted(fault):
    """The wheel with FAULT planted: its file name and bytes."""
    name = "tinytools_programs-1.0.0-py3-none-win_amd64.whl"
    if fault == "a refused tag among accepted ones":
        return name.replace("win_amd64", "manylinux_2_17_x86_64.linux_x86_64"), make_wheel()
    if fault == "a wrong RECORD hash":
        rows = record_of(make_wheel())
        rows[1] = rows[1].replace(rows[1].split(",")[1], digest(b"other bytes"))
        return name, make_wheel(record=rows)
    if fault == "a wrong RECORD size":
        rows = record_of(make_wheel())
        rows[1] = rows[1].rsplit(",", 1)[0] + ",3"
        return name, make_wheel(record=rows)
    if fault == "a file missing from RECORD":
        return name, make_wheel(record=[r for r in record_of(make_wheel()) if "__init__" not in r])
    if fault == "RECORD naming a file not there":
        return name, make_wheel(record=record_of(make_wheel()) + ["tinytools/gone.py,sha256=x,1"])
    if fault == "another name in METADATA":
        return name, make_wheel({INFO + "METADATA": b"Metadata-Version: 2.1\nName: tinytools\nVersion: 1.0.0\n"})
    if fault == "another version in METADATA":
        return name, make_wheel(
            {INFO + "METADATA": b"Metadata-Version: 2.1\nName: tinytools-programs\nVersion: 1.0.1\n"}
        )
    if fault == "an unknown Metadata-Version":
        return name, make_wheel(
            {INFO + "METADATA": b"Metadata-Version: 3.0\nName: tinytools-programs\nVersion: 1.0.0\n"}
        )
    if fault == "not a zip archive":
        return name, b"PK not really"
    raise AssertionError(fault)


@pytest.mark.parametrize(
    "fault, reason",
    [
        ("a refused tag among accepted ones", "unsupported platform tag 'linux_x86_64'"),
        ("a wrong RECORD hash", "RECORD's hash of tinytools_programs-1.0.0.data/scripts/arglist is wrong"),
        ("a wrong RECORD size", "RECORD's size of tinytools_programs-1.0.0.data/scripts/arglist is 3, not 12"),
        ("a file missing from RECORD", "tinytools/__init__.py is not in RECORD"),
        ("RECORD naming a file not there", "RECORD names tinytools/gone.py"),
        ("another name in METADATA", "METADATA names 'tinytools', the file name 'tinytools_programs'"),
        ("another version in METADATA", "METADATA gives version '1.0.1'"),
        ("an unknown Metadata-Version", "Metadata-Version '3.0'"),
        ("not a zip archive", "not a zip archive"),
    ],
)
def test_each_planted_fault_is_refused_with_its_reason(fault, reason):
    name, data = planted(fault)
    found = index_checks.problems(name, data)
    assert len(found) == 1 and reason in found[0], found
