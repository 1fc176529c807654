#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The model of the targets: the one reader of tools/targets.txt, the table
of every target, and the one place that derives each name of a target
(presets, packages, release files) and reads the version. Imported by the
Python tools (`import targets`); the shell scripts, CMake and the tests run
it.

usage: tools/targets.py COMMAND ...
  table [--system linux|windows|macos] FIELD...
        each target's FIELDs, blank-separated, one target a line (in the
        table's order; the first Linux row is the machine that builds)
  column [--system linux|windows|macos] FIELD
        one field, one target a line
  get TARGET FIELD [VERSION]
        one field of TARGET (a target, a Debian architecture or an OCI
        platform); status 1 where no row names TARGET
  builder [FIELD]
        a field (without: the name) of the target that builds
  version
        the version, from project(... VERSION) in CMakeLists.txt
  files VERSION [TARGET...]
        the release files of the TARGETs (without: of every one, and those
        of none, target "-"), a line each: target, kind, file name (a path
        under the release folder) and "index" or "-" (whether the file goes
        to the package index)
  --json  (after table, column, get or builder) the same as JSON
A FIELD is a column of the table, as written there, or a derived name:
name system compiler preset test_preset build_packages npm_os npm_cpu
npm_package package_system is_builder, or one that takes the VERSION (the
project's where none is given): archive deb_file npm_file wheel_file
findlinks_file. Where a name does not exist it is "-" (JSON null); a list's
items are blank-separated.
"""

import dataclasses
import functools
import hashlib
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "targets.txt")
CMAKELISTS = os.path.join(os.path.dirname(HERE), "CMakeLists.txt")
COLUMNS = ("target", "debian", "triplet", "compiler", "qemu", "musl", "libc", "pie", "oci", "npm",
           "file", "machines", "wheel", "findlinks")
COMPILERS = ("gcc", "clang")
SYSTEMS = ("linux", "windows", "macos")
PROGRAMS = ("arglist", "argcount", "quotient")
NPM_MAIN = "tinytools"
NPM_SCOPE = "@tinytools"
# Wheels the index must never see are written into this folder of the release.
FIND_LINKS = "find-links"
# The wheels' distribution on the Python index (tinytools is another
# project's there), and that name as wheel file names spell it. The module
# that is imported stays tinytools.
DISTRIBUTION = "tinytools-programs"
WHEEL_NAME = DISTRIBUTION.replace("-", "_")
MANIFEST = "release.json"
SUMS = "SHA256SUMS"


class TableError(SystemExit):
    """The table is not as the model reads it: its message names the file
    and line; left uncaught, it ends the program with that message."""


@dataclasses.dataclass(frozen=True)
class ReleaseFile:
    target: str | None    # None: a file of no single target
    kind: str             # tarball deb zip npm-platform npm-main wheel oci-archive
    file: str             # its path under the release folder
    index: bool           # whether it goes to the package index


def wheel_file(version, tags):
    """A wheel's file name: `wheel pack` writes the tags sorted."""
    return "%s-%s-py3-none-%s.whl" % (WHEEL_NAME, version, ".".join(sorted(set(tags))))


def npm_main_file(version):
    """The main npm package's file, as npm pack names it."""
    return "%s-%s.tgz" % (NPM_MAIN, version)


def oci_archive_file(version):
    return "tinytools-%s-oci-archive.tar" % version


@dataclasses.dataclass(frozen=True)
class Target:
    """One row of the table, and every name derived from it."""
    name: str
    system: str                 # linux, windows or macos
    debian: str | None
    triplet: str
    compiler: str               # gcc or clang
    qemu: str | None
    musl: str | None
    libc: str | None
    pie: bool
    oci: str | None
    npm: str | None             # the npm column: os-cpu
    package_system: str         # the file column
    machines: list[str]
    wheel_tags: list[str]
    findlinks_tags: list[str]
    is_builder: bool
    columns: dict = dataclasses.field(repr=False, compare=False)  # the row as written

    def __hash__(self):
        return hash(self.name)

    @property
    def preset(self):
        """The configure preset that builds its programs."""
        return "default" if self.is_builder else self.name

    @property
    def test_preset(self):
        """The preset that runs the tests on a cross-built target's
        programs: a Linux target's through qemu-user, a macOS target's
        through the Mach-O runner."""
        return "test-" + self.name if self.system != "windows" and not self.is_builder else None

    @property
    def build_packages(self):
        """The Debian packages that build its programs."""
        if self.system == "macos":
            return ["clang-16", "lld-16"]
        if self.system == "windows":
            if self.compiler == "clang":
                return ["clang", "lld", "llvm"]
            return ["g++-mingw-w64-" + self.triplet.split("-")[0].replace("_", "-")]
        if self.is_builder:
            return ["g++"] + (["musl-tools"] if self.musl else [])
        return ["g++-" + self.triplet] + (["musl-dev:" + self.debian] if self.musl else [])

    @property
    def npm_os(self):
        """Node's process.platform where it runs the programs."""
        return self.npm.split("-", 1)[0] if self.npm else None

    @property
    def npm_cpu(self):
        """Node's process.arch where it runs the programs."""
        return self.npm.split("-", 1)[1] if self.npm else None

    @property
    def npm_package(self):
        return "%s/%s" % (NPM_SCOPE, self.npm) if self.npm else None

    def npm_file(self, version):
        """The platform npm package's file, as npm pack names it."""
        return "%s-%s-%s.tgz" % (NPM_MAIN, self.npm, version) if self.npm else None

    def wheel_file(self, version):
        return wheel_file(version, self.wheel_tags) if self.wheel_tags else None

    def findlinks_file(self, version):
        return FIND_LINKS + "/" + wheel_file(version, self.findlinks_tags) if self.findlinks_tags else None

    def archive(self, version):
        """The release file that holds its programs: the tarball or .zip."""
        suffix = ".zip" if self.system == "windows" else ".tar.gz"
        return "tinytools-%s-%s%s" % (version, self.package_system, suffix)

    def deb_file(self, version):
        return "tinytools_%s_%s.deb" % (version, self.debian) if self.system == "linux" else None

    def files(self, version):
        """Its release files, the archive first."""
        made = [ReleaseFile(self.name, "zip" if self.system == "windows" else "tarball",
                            self.archive(version), False)]
        if self.system == "linux":
            made.append(ReleaseFile(self.name, "deb", self.deb_file(version), False))
        if self.npm:
            made.append(ReleaseFile(self.name, "npm-platform", self.npm_file(version), False))
        if self.wheel_tags:
            made.append(ReleaseFile(self.name, "wheel", self.wheel_file(version), True))
        if self.findlinks_tags:
            made.append(ReleaseFile(self.name, "wheel", self.findlinks_file(version), False))
        return made

    def field(self, name, version=None):
        """A column (as the table writes it) or a derived name, by name;
        those that take a version get VERSION or the project's."""
        if name in COLUMNS:
            return self.columns[name]
        if name in VERSIONED:
            return getattr(self, name)(version or project_version())
        if name in DERIVED:
            return getattr(self, name)
        raise KeyError(name)


DERIVED = ("name", "system", "compiler", "preset", "test_preset", "build_packages", "npm_os", "npm_cpu",
           "npm_package", "package_system", "is_builder")
VERSIONED = ("archive", "deb_file", "npm_file", "wheel_file", "findlinks_file")
FIELDS = COLUMNS + DERIVED + VERSIONED


def optional(value):
    return None if value == "-" else value


def dotted(value):
    return [] if value == "-" else value.split(".")


def row_error(path, number, text):
    return TableError("targets: %s:%d: %s" % (path, number, text))


def system_of(triplet):
    """The system a triplet builds for: mingw-w64's is Windows, clang's
    ARCH-apple-macosVERSION macOS, every other Linux."""
    if triplet.endswith("-mingw32"):
        return "windows"
    if "-apple-macos" in triplet:
        return "macos"
    return "linux"


def make_target(path, number, columns, is_builder):
    """The Target of one row, its columns checked."""
    system = system_of(columns["triplet"])
    if (columns["debian"] == "-") != (system != "linux"):
        raise row_error(path, number, "debian is '%s', but the triplet '%s' is %s's" % (
            columns["debian"], columns["triplet"], system))
    allowed_pie = ("yes", "no") if system == "linux" else ("-",)
    if columns["pie"] not in allowed_pie:
        raise row_error(path, number, "pie is '%s', not %s" % (columns["pie"], " or ".join(allowed_pie)))
    if columns["compiler"] not in COMPILERS:
        raise row_error(path, number, "compiler is '%s', not %s" % (columns["compiler"], " or ".join(COMPILERS)))
    if system == "macos" and columns["compiler"] != "clang":
        raise row_error(path, number, "compiler is '%s', but only clang builds for macOS" % columns["compiler"])
    if columns["npm"] != "-" and "-" not in columns["npm"]:
        raise row_error(path, number, "npm is '%s', not OS-CPU" % columns["npm"])
    return Target(
        name=columns["target"], system=system, debian=optional(columns["debian"]),
        triplet=columns["triplet"], compiler=columns["compiler"], qemu=optional(columns["qemu"]),
        musl=optional(columns["musl"]), libc=optional(columns["libc"]), pie=columns["pie"] == "yes",
        oci=optional(columns["oci"]), npm=optional(columns["npm"]), package_system=columns["file"],
        machines=dotted(columns["machines"]), wheel_tags=dotted(columns["wheel"]),
        findlinks_tags=dotted(columns["findlinks"]), is_builder=is_builder, columns=dict(columns))


@functools.lru_cache(maxsize=None)
def load(path=TABLE):
    """Every target of the table at PATH, in its order. The table is read
    strictly: a row with another number of columns, a value the model does
    not know or a name given twice fails, naming the file and line."""
    found = []
    names = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != len(COLUMNS):
                raise row_error(path, number, "%d columns, not %d (%s)" % (len(fields), len(COLUMNS),
                                                                          " ".join(COLUMNS)))
            columns = dict(zip(COLUMNS, fields))
            own = {columns[key] for key in ("target", "debian", "oci")} - {"-"}
            for name in sorted(own & names.keys()):
                raise row_error(path, number, "'%s' names line %d's target too" % (name, names[name]))
            names.update(dict.fromkeys(own, number))
            first_linux = columns["debian"] != "-" and not any(t.system == "linux" for t in found)
            found.append(make_target(path, number, columns, first_linux))
    if not any(t.is_builder for t in found):
        raise TableError("targets: %s: no Linux row, so no machine that builds" % path)
    return tuple(found)


def all_targets(system=None):
    """Every target in the table's order; those of SYSTEM (linux,
    windows or macos) alone where given."""
    return [t for t in load() if system is None or t.system == system]


def target(name):
    """The target that NAME names by target name, Debian architecture or
    OCI platform; None where none does."""
    return next((t for t in load() if name in (t.name, t.debian, t.oci)), None)


def builder():
    """The first Linux row: the machine that builds."""
    return next(t for t in load() if t.is_builder)


@functools.lru_cache(maxsize=None)
def project_version(path=CMAKELISTS):
    """The version in project(... VERSION x.y.z) of CMakeLists.txt."""
    with open(path, encoding="utf-8") as cmake:
        found = re.search(r"^project\([^)]*?\bVERSION\s+(\d+\.\d+\.\d+)\b", cmake.read(), re.M)
    if not found:
        raise TableError("targets: %s: no project(... VERSION x.y.z)" % path)
    return found.group(1)


def version():
    return project_version()


def shared_files(version, linux_targets):
    """The release files of no single target: the main npm package, and the
    image of the Linux ones where there are any."""
    made = [ReleaseFile(None, "npm-main", npm_main_file(version), False)]
    if linux_targets:
        made.append(ReleaseFile(None, "oci-archive", oci_archive_file(version), False))
    return made


def release_files(version, chosen_targets):
    """Every file of a release of CHOSEN_TARGETS, the shared ones last."""
    chosen = list(chosen_targets)
    return ([f for t in chosen for f in t.files(version)]
            + shared_files(version, [t for t in chosen if t.system == "linux"]))


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


# --- The command ------------------------------------------------------------

def as_text(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, list):
        return " ".join(value)
    return str(value)


def usage():
    print(__doc__.split("\n\n")[1].rstrip(), file=sys.stderr)
    return 2


def command_table(command, system, args, as_json):
    if not args or any(a not in FIELDS for a in args) or (command == "column" and len(args) != 1):
        return usage()
    table = [[t.field(a) for a in args] for t in all_targets(system)]
    if as_json:
        print(json.dumps([dict(zip(args, t)) for t in table] if command == "table" else [t[0] for t in table]))
    else:
        print("\n".join(" ".join(as_text(v) for v in t) for t in table))
    return 0


def command_get(found, args, as_json):
    if not args or args[0] not in FIELDS or len(args) > 2 or (len(args) == 2 and args[0] not in VERSIONED):
        return usage()
    value = found.field(*args)
    print(json.dumps(value) if as_json else as_text(value))
    return 0


def command_files(args):
    chosen = [target(t) for t in args[1:]]
    if None in chosen:
        print("targets: no target among %s" % " ".join(args[1:]), file=sys.stderr)
        return 1
    # Named targets: their own files; none named: the whole release's.
    made = [f for t in chosen for f in t.files(args[0])] if chosen else release_files(args[0], all_targets())
    for f in made:
        print(f.target or "-", f.kind, f.file, "index" if f.index else "-")
    return 0


def main(argv):
    as_json = "--json" in argv
    argv = [a for a in argv if a != "--json"]
    system = None
    if len(argv) > 2 and argv[1] == "--system":
        system = argv[2]
        argv = argv[:1] + argv[3:]
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    if system not in (None,) + SYSTEMS:
        print("targets: --system takes %s, not '%s'" % (" or ".join(SYSTEMS), system), file=sys.stderr)
        return 2
    if command in ("table", "column"):
        return command_table(command, system, args, as_json)
    if command == "get" and args:
        found = target(args[0])
        if found is None:
            print("targets: no target '%s'" % args[0], file=sys.stderr)
            return 1
        return command_get(found, args[1:], as_json)
    if command == "builder" and len(args) <= 1:
        return command_get(builder(), args or ["name"], as_json)
    if command == "version" and not args:
        print(json.dumps(version()) if as_json else version())
        return 0
    if command == "files" and args:
        return command_files(args)
    return usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
