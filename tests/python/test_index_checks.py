# SPDX-License-Identifier: MIT
"""tests/index_checks.py against small wheels made here: one that the
public index takes, and the same with one fault planted at a time; and
tests/index_server.py, started here, given uploads as twine sends them: one
the public index takes, the same with one fault in its form at a time, and
a file uploaded again, the same or changed."""

import base64
import hashlib
import io
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid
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
        ("manylinux1_ppc64le", False),
        ("manylinux2010_aarch64", False),
        ("manylinux2010_armv7l", False),
        ("manylinux2014_x86_64", True),
        ("manylinux2014_i686", True),
        ("manylinux2014_armv7l", True),
        ("manylinux2014_ppc64le", True),
        ("manylinux2014_s390x", True),
        ("manylinux_2_28_i686", True),
        ("manylinux_2_17_armv7l", True),
        ("manylinux_2_17_ppc64le", True),
        ("manylinux_2_17_s390x", True),
        ("manylinux_2_17_armv6l", False),
        ("manylinux_2_17_x86", False),
        ("musllinux_1_1_x86_64", True),
        ("musllinux_1_2_i686", True),
        ("musllinux_1_2_aarch64", True),
        ("musllinux_1_2_ppc64le", True),
        ("musllinux_1_2_riscv64", True),
        ("musllinux_1_2_mips64", False),
        ("manylinux_x_y_x86_64", False),
        ("musllinux_1_0_ppc64", False),
        ("musllinux_1_0_armv5tel", False),
        ("musllinux_1_0_armv8l", False),
        ("macosx_11_0_arm64", True),
        ("macosx_10_13_x86_64", True),
        ("macosx_10_9_universal2", True),
        ("macosx_10_4_intel", True),
        ("macosx_14_0_x86_64", True),
        ("macosx_26_0_arm64", True),
        ("macosx_15_0_universal2", True),
        ("macosx_11_1_arm64", False),
        ("macosx_16_0_arm64", False),
        ("macosx_9_0_x86_64", False),
        ("macosx_10_13_aarch64", False),
        ("macosx_11_0_armv7l", False),
        ("macosx_11_arm64", False),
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
    if fault == "a refused tag before an accepted one":
        return name.replace("win_amd64", "linux_x86_64.manylinux_2_5_x86_64"), make_wheel()
    if fault == "a refused tag between accepted ones":
        return name.replace("win_amd64", "win32.manylinux2010_aarch64.win_amd64"), make_wheel()
    if fault == "a file listed twice, the first row with a wrong hash":
        rows = record_of(make_wheel())
        return name, make_wheel(record=[rows[1].replace(rows[1].split(",")[1], digest(b"other bytes"))] + rows)
    if fault == "a file listed twice, both rows right":
        rows = record_of(make_wheel())
        return name, make_wheel(record=rows + [rows[0]])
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
    "fault, reasons",
    [
        ("a refused tag among accepted ones", ["unsupported platform tag 'linux_x86_64'"]),
        ("a refused tag before an accepted one", ["unsupported platform tag 'linux_x86_64'"]),
        ("a refused tag between accepted ones", ["unsupported platform tag 'manylinux2010_aarch64'"]),
        ("a wrong RECORD hash", ["RECORD's hash of tinytools_programs-1.0.0.data/scripts/arglist is wrong"]),
        ("a wrong RECORD size", ["RECORD's size of tinytools_programs-1.0.0.data/scripts/arglist is 3, not 12"]),
        ("a file missing from RECORD", ["tinytools/__init__.py is not in RECORD"]),
        ("RECORD naming a file not there", ["RECORD names tinytools/gone.py"]),
        ("a file listed twice, the first row with a wrong hash",
         ["RECORD lists tinytools_programs-1.0.0.data/scripts/arglist 2 times",
          "RECORD's hash of tinytools_programs-1.0.0.data/scripts/arglist is wrong"]),
        ("a file listed twice, both rows right", ["RECORD lists tinytools/__init__.py 2 times"]),
        ("another name in METADATA", ["METADATA names 'tinytools', the file name 'tinytools_programs'"]),
        ("another version in METADATA", ["METADATA gives version '1.0.1'"]),
        ("an unknown Metadata-Version", ["Metadata-Version '3.0'"]),
        ("not a zip archive", ["not a zip archive"]),
    ],
)
def test_each_planted_fault_is_refused_with_its_reason(fault, reasons):
    name, data = planted(fault)
    found = index_checks.problems(name, data)
    assert len(found) == len(reasons) and all(any(r in f for f in found) for r in reasons), found


# The upload index, started for each test on a storage folder of its own.
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "index_server.py")
CREDENTIALS = "uploader:secret"
GOOD = "tinytools_programs-1.0.0-py3-none-manylinux_2_17_x86_64.whl"


@pytest.fixture
def index(tmp_path):
    """The index's address and its storage folder, while it runs."""
    storage, port_file = tmp_path / "storage", tmp_path / "port"
    log = open(tmp_path / "log", "w")
    server = subprocess.Popen([sys.executable, SERVER, str(storage), str(port_file), CREDENTIALS], stderr=log)
    try:
        for _ in range(300):
            if port_file.exists() or server.poll() is not None:
                break
            time.sleep(0.02)
        assert port_file.exists(), "the index did not start: %s" % (tmp_path / "log").read_text()
        yield "http://127.0.0.1:%s/" % port_file.read_text().strip(), storage
    finally:
        server.terminate()
        server.wait()
        log.close()


def form(filename, data, **fields):
    """The fields twine sends with FILENAME holding DATA, with FIELDS over
    them (a field given as None left out)."""
    sent = {
        ":action": "file_upload", "protocol_version": "1", "metadata_version": "2.1",
        "name": "tinytools-programs", "version": "1.0.0", "filetype": "bdist_wheel", "pyversion": "py3",
        "md5_digest": hashlib.md5(data).hexdigest(), "sha256_digest": hashlib.sha256(data).hexdigest(),
        "blake2_256_digest": hashlib.blake2b(data, digest_size=32).hexdigest(),
    }
    sent.update(fields)
    return {k: v for k, v in sent.items() if v is not None}


def upload(address, filename, data, credentials=CREDENTIALS, **fields):
    """POSTs the upload as multipart/form-data: the status and its phrase."""
    boundary = uuid.uuid4().hex
    body = b""
    for key, value in form(filename, data, **fields).items():
        body += ('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                 % (boundary, key, value)).encode()
    body += ('--%s\r\nContent-Disposition: form-data; name="content"; filename="%s"\r\n'
             "Content-Type: application/octet-stream\r\n\r\n" % (boundary, filename)).encode()
    body += data + ("\r\n--%s--\r\n" % boundary).encode()
    request = urllib.request.Request(address + "legacy/", data=body, method="POST")
    request.add_header("Content-Type", "multipart/form-data; boundary=" + boundary)
    if credentials:
        request.add_header("Authorization", "Basic " + base64.b64encode(credentials.encode()).decode())
    try:
        with urllib.request.urlopen(request) as answer:
            return answer.status, answer.reason
    except urllib.error.HTTPError as error:
        return error.code, error.reason


def held(storage):
    """What the index holds: path -> bytes."""
    return {str(p.relative_to(storage)): p.read_bytes() for p in storage.rglob("*") if p.is_file()}


WHEEL = make_wheel()
OTHER_DIGEST = hashlib.sha256(b"other bytes").hexdigest()


@pytest.mark.parametrize(
    "what, change, status, reason",
    [
        ("no credentials", {"credentials": None}, 403, "Invalid or non-existent authentication"),
        ("another password", {"credentials": "uploader:guess"}, 403, "Invalid or non-existent authentication"),
        ("another distribution's name", {"name": "tinytools"}, 400, "Start filename for project 'tinytools'"),
        ("another version", {"version": "1.0.1"}, 400, "Version in filename"),
        ("a sha256_digest of other bytes", {"sha256_digest": OTHER_DIGEST}, 400, "The digest supplied does not match"),
        ("an md5_digest of other bytes", {"md5_digest": hashlib.md5(b"other").hexdigest()}, 400,
         "The digest supplied does not match"),
        ("a blake2_256_digest of other bytes", {"blake2_256_digest": OTHER_DIGEST}, 400,
         "The digest supplied does not match"),
        ("no digest", {"md5_digest": None, "sha256_digest": None, "blake2_256_digest": None}, 400,
         "Include at least one message digest"),
        ("a tag off the list first", {"filename": GOOD.replace("-manylinux", "-linux_x86_64.manylinux")}, 400,
         "unsupported platform tag 'linux_x86_64'"),
        ("a wheel whose RECORD is wrong", {"data": make_wheel(record=record_of(WHEEL)[1:])}, 400,
         "tinytools/__init__.py is not in RECORD"),
    ],
)
def test_each_fault_of_an_upload_is_refused_and_nothing_kept(what, change, status, reason, index):
    address, storage = index
    change = dict(change)
    filename, data = change.pop("filename", GOOD), change.pop("data", WHEEL)
    got = upload(address, filename, data, **change)
    assert got[0] == status and reason in got[1], got
    assert held(storage) == {}


def test_a_file_again_is_taken_only_with_the_same_bytes(index):
    address, storage = index
    assert upload(address, GOOD, WHEEL) == (200, "OK")
    before = held(storage)
    assert before == {"tinytools-programs/" + GOOD: WHEEL}
    # The same bytes under the same name: done already, nothing changes.
    assert upload(address, GOOD, WHEEL) == (200, "OK")
    # Other bytes under that name, or these bytes under another name: refused.
    changed = make_wheel({"tinytools/extra.py": b"x"})
    got = upload(address, GOOD, changed)
    assert got[0] == 400 and got[1].startswith("File already exists"), got
    other_name = GOOD.replace("x86_64", "aarch64")
    got = upload(address, other_name, WHEEL)
    assert got[0] == 400 and got[1].startswith("File already exists"), got
    assert held(storage) == before
    with urllib.request.urlopen(address + "simple/tinytools-programs/") as page:
        links = page.read().decode()
    assert GOOD in links and other_name not in links
