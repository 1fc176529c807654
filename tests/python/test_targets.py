# SPDX-License-Identifier: MIT
"""The model of the targets (tools/targets.py): the names it derives for a
few rows are the names the presets, packages and release files have, and
the table is read strictly."""

import json
import os
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
sys.path.insert(0, TOOLS)

import targets  # noqa: E402

V = "1.2.3"

# target: the names derived from its row, as the presets, the packages and
# the release already name them.
NAMES = {
    "amd64": dict(
        system="linux", is_builder=True, preset="default", test_preset=None,
        build_packages=["g++", "musl-tools"], npm_os="linux", npm_cpu="x64",
        npm_package="@tinytools/linux-x64", npm_file="tinytools-linux-x64-1.2.3.tgz",
        archive="tinytools-1.2.3-linux-amd64.tar.gz", deb_file="tinytools_1.2.3_amd64.deb",
        wheel_file="tinytools_programs-1.2.3-py3-none-"
                   "manylinux1_x86_64.manylinux_2_5_x86_64.musllinux_1_0_x86_64.whl",
        findlinks_file=None),
    "armhf": dict(
        system="linux", is_builder=False, preset="armhf", test_preset="test-armhf",
        build_packages=["g++-arm-linux-gnueabihf", "musl-dev:armhf"], npm_os=None, npm_cpu=None,
        npm_package=None, npm_file=None,
        archive="tinytools-1.2.3-linux-armhf.tar.gz", deb_file="tinytools_1.2.3_armhf.deb",
        wheel_file="tinytools_programs-1.2.3-py3-none-"
                   "manylinux2014_armv7l.manylinux_2_17_armv7l.musllinux_1_0_armv7l.whl",
        findlinks_file=None),
    "armel": dict(
        system="linux", is_builder=False, preset="armel", test_preset="test-armel",
        build_packages=["g++-arm-linux-gnueabi", "musl-dev:armel"], npm_os="linux", npm_cpu="arm",
        npm_package="@tinytools/linux-arm", npm_file="tinytools-linux-arm-1.2.3.tgz",
        archive="tinytools-1.2.3-linux-armel.tar.gz", deb_file="tinytools_1.2.3_armel.deb",
        wheel_file="tinytools_programs-1.2.3-py3-none-linux_armv6l.linux_armv7l.whl",
        findlinks_file="find-links/tinytools_programs-1.2.3-py3-none-"
                       "linux_armv5tel.linux_armv8l.musllinux_1_0_armv5tel.musllinux_1_0_armv8l.whl"),
    "riscv64": dict(
        system="linux", is_builder=False, preset="riscv64", test_preset="test-riscv64",
        build_packages=["g++-riscv64-linux-gnu"], npm_os="linux", npm_cpu="riscv64",
        npm_package="@tinytools/linux-riscv64", npm_file="tinytools-linux-riscv64-1.2.3.tgz",
        archive="tinytools-1.2.3-linux-riscv64.tar.gz", deb_file="tinytools_1.2.3_riscv64.deb",
        wheel_file="tinytools_programs-1.2.3-py3-none-manylinux_2_17_riscv64.musllinux_1_0_riscv64.whl",
        findlinks_file="find-links/tinytools_programs-1.2.3-py3-none-linux_riscv64.whl"),
    "windows-x86": dict(
        system="windows", is_builder=False, preset="windows-x86", test_preset=None,
        build_packages=["g++-mingw-w64-i686"], npm_os="win32", npm_cpu="ia32",
        npm_package="@tinytools/win32-ia32", npm_file="tinytools-win32-ia32-1.2.3.tgz",
        archive="tinytools-1.2.3-win32.zip", deb_file=None,
        wheel_file="tinytools_programs-1.2.3-py3-none-win32.whl", findlinks_file=None),
    "windows-x64": dict(
        system="windows", is_builder=False, preset="windows-x64", test_preset=None,
        build_packages=["g++-mingw-w64-x86-64"], npm_os="win32", npm_cpu="x64",
        npm_package="@tinytools/win32-x64", npm_file="tinytools-win32-x64-1.2.3.tgz",
        archive="tinytools-1.2.3-win64.zip", deb_file=None,
        wheel_file="tinytools_programs-1.2.3-py3-none-win_amd64.whl", findlinks_file=None),
    "macos-arm64": dict(
        system="macos", is_builder=False, preset="macos-arm64", test_preset="test-macos-arm64",
        build_packages=["clang-16", "lld-16"], npm_os="darwin", npm_cpu="arm64",
        npm_package="@tinytools/darwin-arm64", npm_file="tinytools-darwin-arm64-1.2.3.tgz",
        archive="tinytools-1.2.3-macos-arm64.tar.gz", deb_file=None,
        wheel_file="tinytools_programs-1.2.3-py3-none-macosx_11_0_arm64.whl", findlinks_file=None),
    "macos-x64": dict(
        system="macos", is_builder=False, preset="macos-x64", test_preset="test-macos-x64",
        build_packages=["clang-16", "lld-16"], npm_os="darwin", npm_cpu="x64",
        npm_package="@tinytools/darwin-x64", npm_file="tinytools-darwin-x64-1.2.3.tgz",
        archive="tinytools-1.2.3-macos-x64.tar.gz", deb_file=None,
        wheel_file="tinytools_programs-1.2.3-py3-none-macosx_10_13_x86_64.whl", findlinks_file=None),
}
VERSIONED = ("npm_file", "archive", "deb_file", "wheel_file", "findlinks_file")


@pytest.mark.parametrize("name,field", [(n, f) for n, fields in NAMES.items() for f in fields])
def test_derived_names(name, field):
    found = targets.target(name)
    value = getattr(found, field)
    assert (value(V) if field in VERSIONED else value) == NAMES[name][field]


@pytest.mark.parametrize("asked,name", [("amd64", "amd64"), ("linux/arm/v5", "armel"),
                                        ("ppc64el", "ppc64el"), ("linux/386", "i386"),
                                        ("windows-x64", "windows-x64"), ("win64", None), ("-", None)])
def test_target_by_any_of_its_names(asked, name):
    found = targets.target(asked)
    assert (found.name if found else None) == name


def test_presets_are_those_cmake_lists():
    listed = subprocess.run(["cmake", "--list-presets=configure"], cwd=os.path.dirname(TOOLS),
                            capture_output=True, text=True, check=True).stdout
    for t in targets.all_targets():
        assert '"%s"' % t.preset in listed
    for t in targets.all_targets():
        if t.test_preset:
            assert '"%s"' % t.test_preset in listed


def test_files_of_a_release():
    chosen = [targets.target("armel"), targets.target("windows-x64")]
    files = targets.release_files(V, chosen)
    assert [(f.target, f.kind) for f in files] == [
        ("armel", "tarball"), ("armel", "deb"), ("armel", "npm-platform"), ("armel", "wheel"),
        ("armel", "wheel"), ("windows-x64", "zip"), ("windows-x64", "npm-platform"),
        ("windows-x64", "wheel"), (None, "npm-main"), (None, "oci-archive")]
    assert [f.index for f in files if f.kind == "wheel"] == [True, False, True]
    assert files[-2].file == "tinytools-1.2.3.tgz" and files[-1].file == "tinytools-1.2.3-oci-archive.tar"
    # Windows alone has no image.
    assert [f.kind for f in targets.release_files(V, chosen[1:])][-1] == "npm-main"


def test_files_of_a_macos_target():
    # A tarball, an npm platform package and a wheel for the index: no .deb,
    # no image, nothing in find-links/.
    files = targets.release_files(V, [targets.target("macos-x64")])
    assert [(f.target, f.kind, f.file, f.index) for f in files] == [
        ("macos-x64", "tarball", "tinytools-1.2.3-macos-x64.tar.gz", False),
        ("macos-x64", "npm-platform", "tinytools-darwin-x64-1.2.3.tgz", False),
        ("macos-x64", "wheel", "tinytools_programs-1.2.3-py3-none-macosx_10_13_x86_64.whl", True),
        (None, "npm-main", "tinytools-1.2.3.tgz", False)]


def test_builder_and_version():
    assert targets.builder().name == targets.all_targets()[0].name
    assert [t.name for t in targets.all_targets() if t.is_builder] == [targets.builder().name]
    with open(os.path.join(os.path.dirname(TOOLS), "CMakeLists.txt"), encoding="utf-8") as cmake:
        assert "VERSION %s\n" % targets.version() in cmake.read()


ROW = "amd64 amd64 x86_64-linux-gnu gcc x86_64 x86_64-linux-musl musl yes linux/amd64 linux-x64 " \
      "linux-amd64 linux_x86_64 manylinux_2_5_x86_64 -\n"
CLANG = "windows-arm64 - aarch64-w64-mingw32 clang - - - - - win32-arm64 winarm64 ARM64 win_arm64 -\n"
MAC = "macos-arm64 - arm64-apple-macos11 clang - - - - - darwin-arm64 macos-arm64 arm64 macosx_11_0_arm64 -\n"


@pytest.mark.parametrize("text,error", [
    (ROW.replace(" gcc", ""), ":2: 13 columns, not 14"),
    (ROW.replace(" -\n", " - extra\n"), ":2: 15 columns, not 14"),
    (ROW + ROW.replace("amd64 amd64", "x64 amd64"), ":3: 'amd64' names line 2's target too"),
    (ROW.replace(" gcc", " icc"), ":2: compiler is 'icc'"),
    (ROW.replace(" yes", " maybe"), ":2: pie is 'maybe'"),
    (CLANG, ": no Linux row"),
    (ROW + MAC.replace(" clang", " gcc"), ":3: compiler is 'gcc', but only clang builds for macOS"),
    (ROW + MAC.replace("macos-arm64 -", "macos-arm64 arm64", 1), ":3: debian is 'arm64', but the triplet "
                                                                 "'arm64-apple-macos11' is macos's"),
    (ROW + MAC.replace(" - - - - - darwin", " - - - no - darwin"), ":3: pie is 'no', not -"),
])
def test_table_read_strictly(tmp_path, text, error):
    table = tmp_path / "targets.txt"
    table.write_text("# a comment\n" + text)
    with pytest.raises(targets.TableError) as raised:
        targets.load(str(table))
    assert str(raised.value).startswith("targets: %s" % table)
    assert error in str(raised.value)


def test_a_clang_row(tmp_path):
    table = tmp_path / "targets.txt"
    table.write_text(ROW + CLANG)
    arm = targets.load(str(table))[1]
    assert (arm.system, arm.compiler, arm.build_packages, arm.npm_package, arm.archive(V)) == (
        "windows", "clang", ["clang", "lld", "llvm"], "@tinytools/win32-arm64", "tinytools-1.2.3-winarm64.zip")


@pytest.mark.parametrize("args,out", [
    (["get", "armel", "wheel"], "linux_armv6l.linux_armv7l\n"),
    (["get", "linux/arm/v7", "preset"], "armhf\n"),
    (["get", "amd64", "build_packages"], "g++ musl-tools\n"),
    (["get", "armhf", "npm_package"], "-\n"),
    (["get", "armel", "npm_file", V], "tinytools-linux-arm-1.2.3.tgz\n"),
    (["get", "--json", "armhf", "build_packages"], '["g++-arm-linux-gnueabihf", "musl-dev:armhf"]\n'),
    (["builder", "preset"], "default\n"),
    (["table", "--system", "windows", "target", "file"], "windows-x64 win64\nwindows-x86 win32\nwindows-arm64 winarm64\n"),
    (["table", "--system", "macos", "target", "npm_package", "wheel"],
     "macos-arm64 @tinytools/darwin-arm64 macosx_11_0_arm64\nmacos-x64 @tinytools/darwin-x64 macosx_10_13_x86_64\n"),
    (["get", "macos-arm64", "deb_file"], "-\n"),
])
def test_command(args, out):
    run = subprocess.run([sys.executable, os.path.join(TOOLS, "targets.py")] + args,
                         capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (0, out)


def test_programs_are_those_cmake_builds():
    top = os.path.dirname(TOOLS)
    with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as cmake:
        assert "set(TINYTOOLS_PROGRAMS %s)\n" % " ".join(targets.PROGRAMS) in cmake.read()
    with open(os.path.join(top, "CMakePresets.json"), encoding="utf-8") as presets:
        build = {p["name"]: p for p in json.load(presets)["buildPresets"]}
    assert tuple(build["programs"]["targets"]) == targets.PROGRAMS
