# SPDX-License-Identifier: MIT
"""The module tinytools (packaging/python/tinytools) finds its programs in
every install scheme: a small wheel of it, made here with programs that are
shell scripts, installed by pip in each scheme into a folder of the test,
and then asked, by a fresh interpreter that sees that install, for the
path of each program: it must be the file pip put there. A platform
library under lib64 (Fedora, openSUSE) is made by pip itself, run with
the interpreter's platlibdir set to lib64 before pip reads its schemes."""

import base64
import hashlib
import os
import subprocess
import sys
import sysconfig
import zipfile

import pytest

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "python", "tinytools")
PROGRAMS = ("arglist", "argcount", "quotient")
INFO = "tinytools_programs-1.0.0.dist-info/"
DATA = "tinytools_programs-1.0.0.data/scripts/"
# pip as this interpreter runs it, with no index, configuration or question.
PIP_ENV = dict(os.environ, PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_BREAK_SYSTEM_PACKAGES="1", PIP_ROOT_USER_ACTION="ignore", PYTHONDONTWRITEBYTECODE="1")
ASK = "import tinytools; print('\\n'.join(tinytools.path(p) for p in tinytools.PROGRAMS))"


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """A wheel of the module, its programs for this interpreter's platform."""
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    with open(os.path.join(PACKAGE, "__init__.py"), "rb") as module:
        entries = {
            "tinytools/__init__.py": module.read(),
            "tinytools/_wheel.py": ("PLATFORMS = %r\nBYTEORDER = %r\nSUFFIX = ''\n"
                                    % ((platform,), sys.byteorder)).encode(),
        }
    for program in PROGRAMS:
        entries[DATA + program] = b"#!/bin/sh\necho " + program.encode() + b"\n"
    entries[INFO + "METADATA"] = b"Metadata-Version: 2.1\nName: tinytools-programs\nVersion: 1.0.0\n"
    entries[INFO + "WHEEL"] = ("Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: py3-none-%s\n" % platform).encode()
    record = "".join("%s,%s,%d\n" % (n, digest(d), len(d)) for n, d in entries.items()) + INFO + "RECORD,,\n"
    entries[INFO + "RECORD"] = record.encode()
    path = tmp_path_factory.mktemp("wheel") / ("tinytools_programs-1.0.0-py3-none-%s.whl" % platform)
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name)
            info.external_attr = (0o755 if name.startswith(DATA) else 0o644) << 16
            archive.writestr(info, data)
    return str(path)


def pip(wheel, *options, python=sys.executable, platlibdir=None, env=PIP_ENV):
    """pip install of WHEEL with OPTIONS, run by PYTHON; with PLATLIBDIR, as
    an interpreter whose platform library folder is named so would install
    it. Never where a copy installed elsewhere would stop it."""
    run = "import runpy, sys\n"
    if platlibdir:
        # As such an interpreter (Fedora's, openSUSE's) is: the upstream
        # schemes, whose platform library is {platbase}/{platlibdir}/...
        run += "sys.platlibdir = %r\n" % platlibdir
        run += "import sysconfig\nsysconfig.get_preferred_scheme = lambda key: 'posix_' + key\n"
    run += "sys.argv = ['pip'] + sys.argv[1:]\nrunpy.run_module('pip', run_name='__main__')\n"
    result = subprocess.run([python, "-c", run, "install", "--no-deps", "--ignore-installed", *options, wheel],
                            env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def found(root, name):
    """The one file NAME under ROOT."""
    hits = [os.path.join(folder, name) for folder, _, files in os.walk(root) if name in files]
    assert len(hits) == 1, "%s under %s: %s" % (name, root, hits)
    return hits[0]


def installed(scheme, wheel, root):
    """Installs WHEEL under ROOT in SCHEME: the interpreter and environment
    that see the install."""
    env = dict(PIP_ENV)
    env.pop("PYTHONPATH", None)
    python = sys.executable
    if scheme == "a virtual environment":
        # One that sees this interpreter's pip, which installs into it.
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", root], check=True)
        python = os.path.join(root, "bin", "python")
        pip(wheel, python=python)
        return python, env
    if scheme == "--user":
        env["PYTHONUSERBASE"] = root
        pip(wheel, "--user", env=env)
        return python, env
    if scheme == "--target":
        pip(wheel, "--target", root)
    elif scheme == "--prefix":
        pip(wheel, "--prefix", root)
    elif scheme == "a system install (staged with --root)":
        pip(wheel, "--root", root)
    elif scheme == "--prefix, platform library under lib64":
        pip(wheel, "--prefix", root, platlibdir="lib64")
        assert "/lib64/" in found(root, "__init__.py"), "pip did not lay the module under lib64"
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(found(root, "__init__.py")))
    return python, env


@pytest.mark.parametrize("scheme", [
    "a virtual environment",
    "--user",
    "--target",
    "--prefix",
    "a system install (staged with --root)",
    "--prefix, platform library under lib64",
])
def test_the_module_finds_the_programs_pip_installed(scheme, wheel, tmp_path):
    root = str(tmp_path / "install")
    python, env = installed(scheme, wheel, root)
    result = subprocess.run([python, "-c", ASK], env=env, capture_output=True, text=True, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [found(root, p) for p in PROGRAMS]
