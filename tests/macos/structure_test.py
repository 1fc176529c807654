# SPDX-License-Identifier: MIT
"""The Mach-O programs' structure, read by two readers the project did not
write: macholib (Debian's python3-macholib) and LLVM's (llvm-otool-16,
llvm-objdump-16 --macho, llvm-nm-16). Each fact is taken from both where
each can tell, and the two must agree; then every program must be:

- MH_EXECUTE, 64-bit and thin, for its processor (arm64 or x86_64), with
  MH_PIE, MH_DYLDLINK, MH_TWOLEVEL and MH_NOUNDEFS;
- __PAGEZERO of 4 GiB exactly at address 0, with no access;
- started through LC_MAIN by /usr/lib/dyld, with an LC_UUID, and marked for
  macOS 11.0 (LC_BUILD_VERSION) on arm64, 10.13 (LC_VERSION_MIN_MACOSX) on
  x86-64;
- linked against /usr/lib/libSystem.B.dylib alone (1311.0.0, compatible
  with 1.0.0), with no LC_RPATH and no other library command;
- importing only symbols that macos/libSystem.tbd lists for its processor,
  each bound in libSystem; and the programs of a processor together import
  every symbol it lists there, so the stub lists exactly what they import;
- on x86-64 importing fstat as _fstat$INODE64, the layout
  macos/system/sys/stat.h declares, and never plain _fstat (the old
  layout); on arm64 as _fstat;
- signed ad hoc: an LC_CODE_SIGNATURE whose SuperBlob holds a CodeDirectory
  of version 0x20400 or later, SHA-256, ad hoc, with the program's name as
  its identifier and its code limit at the signature's offset, every page
  hash equal to the hash of that page of the file, and the signature inside
  __LINKEDIT;
- without a segment both writable and executable: __TEXT r-x,
  __DATA and __DATA_CONST rw-;
- stripped: no local symbols, no debugging entries (N_STAB), no __DWARF.

Which programs: TINYTOOLS_MACHO_ARM64 and TINYTOOLS_MACHO_X86_64, each a
list (separated by ':') of program files, folders that hold arglist,
argcount and quotient (a build folder, or a release tarball's bin/), or
release tarballs (.tar.gz, unpacked into a temporary folder, their bin/
checked). The stub is macos/libSystem.tbd of this tree, or
TINYTOOLS_MACHO_STUB. The negative fixtures at the end need clang++-16 and
ld64.lld-16 (Debian's clang-16 and lld-16) and are skipped without them.

  TINYTOOLS_MACHO_ARM64=build/macos-arm64 /usr/bin/python3 -m pytest \\
      -p no:cacheprovider -q tests/macos/structure_test.py
"""

import dataclasses
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile

import pytest
import yaml
from macholib import mach_o
from macholib.MachO import MachO
from macholib.SymbolTable import SymbolTable

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = ("arglist", "argcount", "quotient")
ARCHES = {"arm64": "TINYTOOLS_MACHO_ARM64", "x86_64": "TINYTOOLS_MACHO_X86_64"}
LLVM = {tool: tool + "-16" for tool in ("llvm-otool", "llvm-objdump", "llvm-nm")}

# What each processor's programs must say of the oldest macOS they run on:
# arm64 Macs start at macOS 11, which takes LC_BUILD_VERSION; the x86-64
# programs run from 10.13, which reads LC_VERSION_MIN_MACOSX.
MINIMUM = {"arm64": ("LC_BUILD_VERSION", (11, 0, 0)),
           "x86_64": ("LC_VERSION_MIN_MACOSX", (10, 13, 0))}
# fstat's name in libSystem for the 64-bit inode layout of struct stat.
STAT_SYMBOL = {"arm64": "_fstat", "x86_64": "_fstat$INODE64"}
STAT_FAMILY = re.compile(r"^_(f|l)?stat(64)?(\$INODE64)?$")
LIBSYSTEM = ("/usr/lib/libSystem.B.dylib", "1311.0.0", "1.0.0")
# The load commands that name a library to load, besides LC_LOAD_DYLIB.
OTHER_LIBRARY_COMMANDS = {"LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB", "LC_LAZY_LOAD_DYLIB",
                          "LC_LOAD_UPWARD_DYLIB", "LC_ID_DYLIB", "LC_SUB_FRAMEWORK",
                          "LC_SUB_LIBRARY", "LC_SUB_UMBRELLA", "LC_SUB_CLIENT"}
PAGEZERO_SIZE = 1 << 32

# The code signature's blobs (XNU: osfmk/kern/cs_blobs.h), big-endian.
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
CS_ADHOC = 0x2
CS_EXECSEG_MAIN_BINARY = 0x1
CS_SUPPORTSEXECSEG = 0x20400


# The two readers ------------------------------------------------------------


@dataclasses.dataclass
class Segment:
    vmaddr: int
    vmsize: int
    fileoff: int
    filesize: int
    maxprot: str  # "r-x"
    initprot: str


@dataclasses.dataclass
class Facts:
    """What one reader says of one file; every field but `bound` is told by
    both readers. `bound` (symbol: library, from the bind tables) only by
    llvm-objdump."""
    reader: str
    thin: bool = True
    magic64: bool = False
    filetype: str = ""
    cpu: str = ""
    flags: frozenset = frozenset()
    commands: list = dataclasses.field(default_factory=list)
    segments: dict = dataclasses.field(default_factory=dict)
    sections: list = dataclasses.field(default_factory=list)  # (segment, section, offset, size)
    dylinker: list = dataclasses.field(default_factory=list)
    minimum: list = dataclasses.field(default_factory=list)  # (command, platform, version)
    dylibs: list = dataclasses.field(default_factory=list)  # (command, name, current, compat)
    rpaths: list = dataclasses.field(default_factory=list)
    signature: list = dataclasses.field(default_factory=list)  # (dataoff, datasize)
    undefined: dict = dataclasses.field(default_factory=dict)  # name: library or None
    locals: list = dataclasses.field(default_factory=list)
    stabs: int = 0
    bound: dict = None


def prot(value):
    return "".join(c if value & bit else "-" for c, bit in (("r", 1), ("w", 2), ("x", 4)))


def version(value):
    return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


def parse_version(text):
    parts = [int(p) for p in text.split(".")]
    return tuple(parts + [0] * (3 - len(parts)))


def read_macholib(path):
    f = Facts("macholib")
    m = MachO(path)
    f.thin = m.fat is None and len(m.headers) == 1
    h = m.headers[0]
    f.magic64 = h.header.magic == mach_o.MH_MAGIC_64
    f.filetype = {mach_o.MH_EXECUTE: "MH_EXECUTE", mach_o.MH_DYLIB: "MH_DYLIB",
                  mach_o.MH_OBJECT: "MH_OBJECT"}.get(h.header.filetype, str(h.header.filetype))
    f.cpu = {0x0100000C: "arm64", 0x01000007: "x86_64"}.get(  # CPU_TYPE_ARM64, CPU_TYPE_X86_64
        h.header.cputype, "cputype %#x" % h.header.cputype)
    f.flags = frozenset(name for bit, name in mach_o.MH_FLAGS_NAMES.items() if h.header.flags & bit)
    for lc, cmd, data in h.commands:
        name = mach_o.LC_NAMES.get(lc.cmd, hex(lc.cmd))
        f.commands.append(name)
        text = data.split(b"\0")[0].decode("utf-8", "replace") if isinstance(data, bytes) else ""
        if name == "LC_SEGMENT_64":
            seg = cmd.segname.split(b"\0")[0].decode()
            f.segments[seg] = Segment(cmd.vmaddr, cmd.vmsize, cmd.fileoff, cmd.filesize,
                                      prot(cmd.maxprot), prot(cmd.initprot))
            for s in data:
                f.sections.append((s.segname.split(b"\0")[0].decode(),
                                   s.sectname.split(b"\0")[0].decode(), s.offset, s.size))
        elif name == "LC_LOAD_DYLINKER":
            f.dylinker.append(text)
        elif name == "LC_BUILD_VERSION":
            f.minimum.append((name, mach_o.PLATFORM_NAMES.get(cmd.platform, str(cmd.platform)),
                              version(cmd.minos)))
        elif name.startswith("LC_VERSION_MIN_"):
            f.minimum.append((name, None, version(cmd.version)))
        elif name in OTHER_LIBRARY_COMMANDS or name == "LC_LOAD_DYLIB":
            if hasattr(cmd, "current_version"):
                f.dylibs.append((name, text, str(cmd.current_version), str(cmd.compatibility_version)))
            else:
                f.dylibs.append((name, text, None, None))
        elif name == "LC_RPATH":
            f.rpaths.append(text)
        elif name == "LC_CODE_SIGNATURE":
            f.signature.append((cmd.dataoff, cmd.datasize))
    libraries = [d[1] for d in f.dylibs]
    if "LC_SYMTAB" in f.commands:
        for nlist, symbol in SymbolTable(m).nlists:
            symbol = symbol.decode("utf-8", "replace")
            if nlist.n_type & mach_o.N_STAB:
                f.stabs += 1
            elif not nlist.n_type & mach_o.N_EXT:
                f.locals.append(symbol)
            elif nlist.n_type & mach_o.N_TYPE == mach_o.N_UNDF:
                ordinal = (nlist.n_desc >> 8) & 0xFF  # GET_LIBRARY_ORDINAL
                f.undefined[symbol] = library_short_name(libraries[ordinal - 1]) \
                    if 0 < ordinal <= len(libraries) else None
    return f


def library_short_name(path):
    """What llvm-nm says after "from": the file's name up to its first dot."""
    return os.path.basename(path).split(".")[0]


class Unreadable(Exception):
    """A reader that cannot read the file, or is not installed."""


def llvm(tool, *args):
    command = shutil.which(LLVM[tool])
    if not command:
        raise Unreadable("no %s: install Debian's llvm-16" % LLVM[tool])
    done = subprocess.run([command, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise Unreadable("%s %s failed: %s" % (LLVM[tool], " ".join(args), done.stderr.strip()))
    return done.stdout


def read_llvm(path):
    f = Facts("llvm")
    text = llvm("llvm-otool", "-fhlv", path)
    f.thin = "Fat headers" not in text
    lines = text.splitlines()
    header = next((i for i, line in enumerate(lines) if line.startswith("MH_MAGIC")), None)
    if header is None:
        return f
    fields = lines[header].split()
    f.magic64 = fields[0] == "MH_MAGIC_64"
    f.cpu = {"ARM64": "arm64", "X86_64": "x86_64"}.get(fields[1], fields[1])
    # magic cputype cpusubtype caps filetype ncmds sizeofcmds flags...
    f.filetype = "MH_" + fields[4]
    f.flags = frozenset("MH_" + flag for flag in fields[7:])
    # Load commands: blocks of "key value" lines; a segment's sections
    # follow its own lines, each starting with "Section".
    blocks = []
    for line in lines[header + 1:]:
        if line.startswith("Load command"):
            blocks.append([{}])
        elif blocks and line.strip() == "Section":
            blocks[-1].append({})
        elif blocks:
            key, _, value = line.strip().partition(" ")
            value = value.strip()
            if value.startswith("0x"):  # "0x... (past end of file)"
                value = value.split()[0]
            if key in ("current", "compatibility", "time"):
                key2, _, value = value.partition(" ")
                key = key + " " + key2
                value = value.strip()
            blocks[-1][-1].setdefault(key, value)
    for block in blocks:
        kv = block[0]
        name = kv.get("cmd", "")
        f.commands.append(name)
        path_of = lambda key: re.sub(r" \(offset \d+\)$", "", kv.get(key, ""))
        if name == "LC_SEGMENT_64":
            f.segments[kv["segname"]] = Segment(int(kv["vmaddr"], 16), int(kv["vmsize"], 16),
                                                int(kv["fileoff"]), int(kv["filesize"]),
                                                kv["maxprot"], kv["initprot"])
            for s in block[1:]:
                f.sections.append((s["segname"], s["sectname"], int(s["offset"]), int(s["size"], 16)))
        elif name == "LC_LOAD_DYLINKER":
            f.dylinker.append(path_of("name"))
        elif name == "LC_BUILD_VERSION":
            platform = {"macos": "macOS"}.get(kv.get("platform"), kv.get("platform"))
            f.minimum.append((name, platform, parse_version(kv["minos"])))
        elif name.startswith("LC_VERSION_MIN_"):
            f.minimum.append((name, None, parse_version(kv["version"])))
        elif name in OTHER_LIBRARY_COMMANDS or name == "LC_LOAD_DYLIB":
            f.dylibs.append((name, path_of("name"), kv.get("current version"),
                             kv.get("compatibility version")))
        elif name == "LC_RPATH":
            f.rpaths.append(path_of("path"))
        elif name == "LC_CODE_SIGNATURE":
            f.signature.append((int(kv["dataoff"]), int(kv["datasize"])))
    # Symbols: stabs ("-") and locals (a lower-case type) from the BSD
    # listing, the library of each undefined symbol from the long one.
    for line in llvm("llvm-nm", "-a", "-p", path).splitlines():
        m = re.match(r"^[0-9a-f ]{16} (\S) (.*)$", line)
        if not m:
            continue
        kind, rest = m.groups()
        if kind == "-":
            f.stabs += 1
        elif kind.islower() and kind != "u":
            f.locals.append(rest)
    for line in llvm("llvm-nm", "-m", "-p", path).splitlines():
        m = re.match(r"^\s+\(undefined\) (?:weak )?external (\S+)(?: \(from (\S+)\))?", line)
        if m:
            f.undefined[m.group(1)] = m.group(2)
    f.bound = {}
    for line in llvm("llvm-objdump", "--macho", "--bind", "--lazy-bind", "--weak-bind", path).splitlines():
        m = re.match(r"^__\S+\s+\S+\s+0x[0-9a-f]+\s+(?:(?:pointer|text abs32|text rel32)\s+-?\d+\s+)?(\S+)\s+(\S+)$",
                     line)
        if m:
            f.bound[m.group(2)] = m.group(1)
    return f


# The checks: each a function of one reader's facts and the file, giving
# what is wrong, one line each.


@dataclasses.dataclass
class Program:
    path: str
    arch: str
    data: bytes
    stub: dict  # arch: set of symbols

    @property
    def name(self):
        return os.path.basename(self.path)


CHECKS = {}


def check(function):
    CHECKS[function.__name__.removeprefix("check_")] = function
    return function


@check
def check_header(f, p):
    wrong = []
    if not f.thin:
        wrong.append("is a universal file, not one program for %s" % p.arch)
    if not f.magic64:
        wrong.append("is not a 64-bit Mach-O file")
    if f.filetype != "MH_EXECUTE":
        wrong.append("file type is %s, not MH_EXECUTE" % f.filetype)
    if f.cpu != p.arch:
        wrong.append("CPU type is %s, not %s" % (f.cpu, p.arch))
    for flag in ("MH_PIE", "MH_DYLDLINK", "MH_TWOLEVEL", "MH_NOUNDEFS"):
        if flag not in f.flags:
            wrong.append("header flags %s lack %s" % (" ".join(sorted(f.flags)), flag))
    return wrong


@check
def check_pagezero(f, p):
    z = f.segments.get("__PAGEZERO")
    if z is None:
        return ["has no __PAGEZERO segment"]
    wrong = []
    if z.vmaddr != 0:
        wrong.append("__PAGEZERO starts at %#x, not 0" % z.vmaddr)
    if z.vmsize != PAGEZERO_SIZE:
        wrong.append("__PAGEZERO is %#x bytes, not 4 GiB (0x100000000)" % z.vmsize)
    if z.maxprot != "---" or z.initprot != "---":
        wrong.append("__PAGEZERO may be accessed (max %s, initial %s)" % (z.maxprot, z.initprot))
    return wrong


@check
def check_start(f, p):
    wrong = []
    for name in ("LC_MAIN", "LC_UUID", "LC_LOAD_DYLINKER"):
        if f.commands.count(name) != 1:
            wrong.append("has %d %s commands, not one" % (f.commands.count(name), name))
    if f.dylinker and f.dylinker != ["/usr/lib/dyld"]:
        wrong.append("LC_LOAD_DYLINKER names %s, not /usr/lib/dyld" % ", ".join(f.dylinker))
    command, least = MINIMUM[p.arch]
    platform = "macOS" if command == "LC_BUILD_VERSION" else None
    want = (command, platform, least)
    if f.minimum != [want]:
        said = "; ".join("%s %s %s" % (c, pl or "", ".".join(map(str, v))) for c, pl, v in f.minimum)
        wrong.append("minimum system is [%s], not %s %s%s" % (said or "none", command,
                                                            platform + " " if platform else "",
                                                            ".".join(map(str, least[:2]))))
    return wrong


@check
def check_libraries(f, p):
    wrong = []
    if f.dylibs != [("LC_LOAD_DYLIB",) + LIBSYSTEM]:
        wrong.append("loads %s, not LC_LOAD_DYLIB %s %s (compatible with %s) alone"
                     % ("; ".join("%s %s %s (compatible with %s)" % d for d in f.dylibs) or "nothing",
                        *LIBSYSTEM))
    if f.rpaths:
        wrong.append("has LC_RPATH %s" % ", ".join(f.rpaths))
    return wrong


@check
def check_imports(f, p):
    listed = p.stub.get(p.arch, set())
    wrong = []
    for symbol, library in sorted(f.undefined.items()):
        if symbol not in listed:
            wrong.append("imports %s, which the stub does not list for %s" % (symbol, p.arch))
        if library != "libSystem":
            wrong.append("imports %s from %s, not from libSystem" % (symbol, library or "no library (looked up flat)"))
    for symbol, library in sorted((f.bound or {}).items()):
        if symbol not in f.undefined:
            wrong.append("binds %s, which is not an undefined symbol" % symbol)
        if library != "libSystem":
            wrong.append("binds %s in %s, not in libSystem" % (symbol, library))
    return wrong


@check
def check_stat(f, p):
    wrong = []
    for symbol in sorted(f.undefined):
        if STAT_FAMILY.match(symbol) and symbol != STAT_SYMBOL[p.arch]:
            wrong.append("imports %s, not %s, the 64-bit inode layout of macos/system/sys/stat.h"
                         % (symbol, STAT_SYMBOL[p.arch]))
    return wrong


@check
def check_signature(f, p):
    if len(f.signature) != 1:
        return ["has %d LC_CODE_SIGNATURE commands, not one" % len(f.signature)]
    offset, size = f.signature[0]
    wrong = []
    link = f.segments.get("__LINKEDIT")
    if link is None or not (link.fileoff <= offset and offset + size <= link.fileoff + link.filesize):
        wrong.append("signature at %d-%d is not inside __LINKEDIT (%s)" % (
            offset, offset + size,
            "none" if link is None else "%d-%d" % (link.fileoff, link.fileoff + link.filesize)))
    return wrong + signature_problems(p, offset, size, f.segments.get("__TEXT"))


def signature_problems(p, offset, size, text):
    """What is wrong with the signature blob at OFFSET in the file."""
    blob = p.data[offset:offset + size]
    if len(blob) < 12:
        return ["signature at %d runs past the end of the file (%d bytes)" % (offset, len(p.data))]
    magic, length, count = struct.unpack_from(">III", blob)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return ["signature's SuperBlob magic is %#x, not %#x" % (magic, CSMAGIC_EMBEDDED_SIGNATURE)]
    if length > size or 12 + 8 * count > length:
        return ["signature's SuperBlob is %d bytes with %d entries, in %d bytes" % (length, count, size)]
    directories = [struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count)]
    at = [o for t, o in directories if t == CSSLOT_CODEDIRECTORY]
    if len(at) != 1 or at[0] + 88 > length:
        return ["signature holds %d CodeDirectory entries, not one" % len(at)]
    cd = blob[at[0]:length]
    (magic, cd_length, cd_version, flags, hash_offset, ident_offset, n_special, n_code, code_limit,
     hash_size, hash_type, _, page_shift) = struct.unpack_from(">9I4B", cd)
    if magic != CSMAGIC_CODEDIRECTORY:
        return ["CodeDirectory magic is %#x, not %#x" % (magic, CSMAGIC_CODEDIRECTORY)]
    wrong = []
    if cd_version < CS_SUPPORTSEXECSEG:
        wrong.append("CodeDirectory version is %#x, below %#x" % (cd_version, CS_SUPPORTSEXECSEG))
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        wrong.append("CodeDirectory hash type %d of %d bytes, not SHA-256 (%d, 32)"
                     % (hash_type, hash_size, CS_HASHTYPE_SHA256))
    if not flags & CS_ADHOC:
        wrong.append("CodeDirectory flags %#x lack ad hoc (%#x)" % (flags, CS_ADHOC))
    identifier = cd[ident_offset:].split(b"\0")[0].decode("utf-8", "replace")
    if identifier != p.name:
        wrong.append("CodeDirectory identifier is %r, not the program's name %r" % (identifier, p.name))
    if code_limit != offset:
        wrong.append("CodeDirectory code limit is %d, not the signature's offset %d" % (code_limit, offset))
    if cd_version >= CS_SUPPORTSEXECSEG and text is not None:
        base, limit, exec_flags = struct.unpack_from(">QQQ", cd, 64)
        if (base, limit) != (text.fileoff, text.filesize) or not exec_flags & CS_EXECSEG_MAIN_BINARY:
            wrong.append("CodeDirectory executable segment %d+%d flags %#x is not __TEXT's %d+%d "
                         "of a main program" % (base, limit, exec_flags, text.fileoff, text.filesize))
    if wrong or hash_type != CS_HASHTYPE_SHA256:
        return wrong
    page = 1 << page_shift
    pages = (code_limit + page - 1) // page
    if n_code != pages:
        wrong.append("CodeDirectory has %d page hashes for %d pages of %d bytes" % (n_code, pages, page))
    if hash_offset + 32 * n_code > cd_length or hash_offset < 32 * n_special:
        return wrong + ["CodeDirectory hashes at %d run past its %d bytes" % (hash_offset, cd_length)]
    for i in range(min(n_code, pages)):
        stored = cd[hash_offset + 32 * i:hash_offset + 32 * (i + 1)]
        start = i * page
        if hashlib.sha256(p.data[start:min(start + page, code_limit)]).digest() != stored:
            wrong.append("page %d (bytes %d-%d) does not match its hash in the signature"
                         % (i, start, min(start + page, code_limit)))
    return wrong


@check
def check_protection(f, p):
    wrong = []
    for name, s in f.segments.items():
        for which, value in (("maximum", s.maxprot), ("initial", s.initprot)):
            if "w" in value and "x" in value:
                wrong.append("segment %s is writable and executable (%s %s)" % (name, which, value))
    want = {"__TEXT": "r-x", "__DATA": "rw-", "__DATA_CONST": "rw-"}
    for name, value in want.items():
        s = f.segments.get(name)
        if name == "__TEXT" and s is None:
            wrong.append("has no __TEXT segment")
        elif s is not None and (s.maxprot, s.initprot) != (value, value):
            wrong.append("segment %s is %s (maximum %s), not %s" % (name, s.initprot, s.maxprot, value))
    return wrong


@check
def check_stripped(f, p):
    wrong = []
    if f.locals:
        wrong.append("has %d local symbols (%s)" % (len(f.locals), ", ".join(sorted(set(f.locals))[:5])))
    if f.stabs:
        wrong.append("has %d debugging (N_STAB) symbols" % f.stabs)
    if "__DWARF" in f.segments or any(seg == "__DWARF" for seg, *_ in f.sections):
        wrong.append("has a __DWARF segment")
    return wrong


def agreement(facts):
    """The fields the two readers both tell, where they differ."""
    a, b = facts
    wrong = []
    for field in dataclasses.fields(Facts):
        if field.name in ("reader", "bound"):
            continue
        x, y = getattr(a, field.name), getattr(b, field.name)
        if field.name in ("locals", "sections"):
            x, y = sorted(x), sorted(y)
        if x != y:
            wrong.append("the readers disagree on %s: %s says %r, %s says %r"
                         % (field.name, a.reader, x, b.reader, y))
    return wrong


def check_program(path, arch, stub, shown=None):
    """Every check of one program: {check: [problem, ...]}, each problem
    naming the file (as SHOWN: a tarball's program by the tarball) and the
    readers that saw it."""
    with open(path, "rb") as file:
        data = file.read()
    p = Program(path, arch, data, stub)
    shown = shown or path
    facts, unreadable = [], []
    for reader in (read_macholib, read_llvm):
        try:
            facts.append(reader(path))
        except Exception as error:  # macholib raises what struct and its own code raise
            unreadable.append("%s: %s cannot read it: %s" % (shown, reader.__name__.removeprefix("read_"), error))
    found = {"readers_agree": unreadable or ["%s: %s" % (shown, w) for w in agreement(facts)]}
    for name, function in CHECKS.items():
        seen = {}
        for f in facts:
            for w in function(f, p):
                seen.setdefault(w, []).append(f.reader)
        found[name] = ["%s: %s [%s]" % (shown, w, ", ".join(r)) for w, r in seen.items()]
    return found, facts


def check_set(programs, arch, stub):
    """What is wrong with the programs of ARCH together: a symbol the stub
    lists that none imports, and fstat's name imported by none.
    PROGRAMS: [(path, facts)]."""
    imported = set()
    for _, facts in programs:
        for f in facts:
            imported |= set(f.undefined)
    wrong = ["the stub lists %s for %s, which no program imports" % (s, arch)
             for s in sorted(stub.get(arch, set()) - imported)]
    if STAT_SYMBOL[arch] not in imported:
        wrong.append("no %s program imports %s" % (arch, STAT_SYMBOL[arch]))
    return wrong


class TbdLoader(yaml.SafeLoader):
    """YAML's safe loader that reads the stub's document tag as a mapping."""


TbdLoader.add_constructor("!tapi-tbd", lambda loader, node: loader.construct_mapping(node, deep=True))


def read_stub(path):
    """{arch: set of symbols} of the text stub at PATH."""
    with open(path, encoding="utf-8") as file:
        doc = yaml.load(file, Loader=TbdLoader)
    symbols = {}
    for export in doc.get("exports", []):
        for target in export["targets"]:
            arch = target.removesuffix("-macos")
            symbols.setdefault(arch, set()).update(export.get("symbols", []))
    return symbols


# The programs named ---------------------------------------------------------

UNPACKED = tempfile.TemporaryDirectory(prefix="macho-structure-")


def named_programs():
    """{(arch, path): how it is shown} from the environment; a missing
    program is a path that does not exist, so its test fails."""
    found = {}
    for arch, variable in ARCHES.items():
        for item in filter(None, os.environ.get(variable, "").split(":")):
            tarball = None
            if item.endswith(".tar.gz"):
                tarball = item
                into = tempfile.mkdtemp(dir=UNPACKED.name)
                with tarfile.open(item) as archive:
                    members = archive.getmembers()
                    for member in members:  # a release tarball holds folders and files alone
                        if (member.name.startswith("/") or ".." in member.name.split("/")
                                or not (member.isdir() or member.isfile())):
                            raise ValueError("%s: refusing to unpack %s" % (item, member.name))
                    archive.extractall(into, members)
                tops = os.listdir(into)
                item = os.path.join(into, tops[0] if len(tops) == 1 else "?", "bin")
            for path in [os.path.join(item, name) for name in PROGRAMS] if os.path.isdir(item) else [item]:
                found[arch, path] = "%s, bin/%s" % (tarball, os.path.basename(path)) if tarball else path
    return found


NAMED = named_programs()
STUB_PATH = os.environ.get("TINYTOOLS_MACHO_STUB", os.path.join(TOP, "macos", "libSystem.tbd"))
_results = {}


def result(arch, path):
    if (arch, path) not in _results:
        assert os.path.isfile(path), "%s: no such program" % path
        _results[arch, path] = check_program(path, arch, read_stub(STUB_PATH), NAMED[arch, path])
    return _results[arch, path]


needs_programs = pytest.mark.skipif(not NAMED, reason="no programs named: set %s" % " or ".join(ARCHES.values()))


@needs_programs
@pytest.mark.parametrize("check_name", ["readers_agree"] + list(CHECKS))
@pytest.mark.parametrize("arch,path", list(NAMED), ids=["%s:%s" % (a, s) for (a, _), s in NAMED.items()])
def test_program(arch, path, check_name):
    problems = result(arch, path)[0][check_name]
    assert not problems, "\n".join(problems)


@needs_programs
@pytest.mark.parametrize("arch", sorted({a for a, _ in NAMED}))
def test_the_stub_lists_exactly_what_the_programs_import(arch):
    paths = [p for a, p in NAMED if a == arch]
    if sorted(os.path.basename(p) for p in paths) != sorted(PROGRAMS):
        pytest.skip("needs all of %s for %s, not %s" % (", ".join(PROGRAMS), arch, ", ".join(paths)))
    problems = check_set([(p, result(arch, p)[1]) for p in paths], arch, read_stub(STUB_PATH))
    assert not problems, "%s, programs %s:\n%s" % (STUB_PATH, ", ".join(NAMED[arch, p] for p in paths),
                                                    "\n".join(problems))


# Negative fixtures: small programs linked here, each a variation of a good
# one, that the checks must refuse; the good one passes every check, so a
# refusal comes from the variation.

FIXTURE_SOURCE = r"""
extern "C" long write(int, const void *, unsigned long);
extern "C" int fstat(int, void *)
#if defined(__x86_64__) && !defined(PLAIN_FSTAT)
    __asm("_fstat$INODE64")
#endif
    ;
static char st[144];
int main(int argc, char **) {
  fstat(0, st);
  return static_cast<int>(write(1, st, static_cast<unsigned long>(argc)));
}
"""
FIXTURE_STUB = """--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '%(name)s'
current-version: %(current)s
compatibility-version: 1
exports:
  - targets:     [ x86_64-macos, arm64-macos ]
    symbols:     [ %(common)s ]
  - targets:     [ arm64-macos ]
    symbols:     [ _fstat ]
  - targets:     [ x86_64-macos ]
    symbols:     [ %(x86_fstat)s ]
...
"""
TRIPLET = {"arm64": "arm64-apple-macos11", "x86_64": "x86_64-apple-macos10.13"}
# How the programs are linked (cmake/macos-clang.cmake, macos_program.cmake).
GOOD_LINK = ["-fuse-ld=lld", "-nostdlib", "-Wl,-dead_strip", "-Wl,-x", "-Wl,-S", "-Wl,-adhoc_codesign"]


def stub_text(common="_write, dyld_stub_binder", x86_fstat="'_fstat$INODE64'",
              name="/usr/lib/libSystem.B.dylib", current="1311"):
    return FIXTURE_STUB % {"common": common, "x86_fstat": x86_fstat, "name": name, "current": current}


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    """link(NAME, ARCH, ...): a fixture program, linked in a folder of its
    own, or skip where clang++-16 and ld64.lld-16 are not installed."""
    if not shutil.which("clang++-16") or not shutil.which("ld64.lld-16"):
        pytest.skip("no clang++-16 or ld64.lld-16 (Debian's clang-16 and lld-16) to link fixtures")
    root = tmp_path_factory.mktemp("fixtures")
    source = root / "fixture.cpp"
    source.write_text(FIXTURE_SOURCE)

    def link(name, arch, flags=(), drop=(), stub=None, triplet=None, files=()):
        out = root / arch / name
        out.parent.mkdir(exist_ok=True)
        stub_file = root / arch / (name + ".tbd")
        stub_file.write_text(stub or stub_text())
        extra = []
        for i, text in enumerate(files):
            path = root / arch / ("%s-%d" % (name, i))
            path.write_text(text)
            extra.append(str(path))
        command = ["clang++-16", "--target=" + (triplet or TRIPLET[arch]), "-O2", "-nostdlibinc",
                   *[f for f in GOOD_LINK if f not in drop], *[f.format(*extra) for f in flags],
                   str(source), str(stub_file), "-o", str(out)]
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == 0, "%s\n%s" % (" ".join(command), done.stderr)
        return str(out)

    return link


def fixture_stub():
    path = os.path.join(tempfile.mkdtemp(dir=UNPACKED.name), "stub.tbd")
    with open(path, "w", encoding="utf-8") as file:
        file.write(stub_text())
    return read_stub(path)


def problems_of(path, arch, stub=None):
    found, _ = check_program(path, arch, stub or fixture_stub())
    return {name: problems for name, problems in found.items() if problems}


@pytest.mark.parametrize("arch", sorted(ARCHES))
def test_a_good_fixture_passes_every_check(fixtures, arch):
    path = fixtures("good", arch)
    assert problems_of(path, arch) == {}
    found, facts = check_program(path, arch, fixture_stub())
    assert check_set([(path, facts)], arch, fixture_stub()) == []


EXTRA_LIBRARY = stub_text(name="/usr/lib/libextra.dylib").replace("_write, dyld_stub_binder", "_extra")
DWARF = "not really DWARF, but a section in a __DWARF segment"

# name, processor, how it is linked, the check that refuses it, and words of
# its message.
LINK_CASES = [
    ("unsigned", "arm64", dict(flags=["-Wl,-no_adhoc_codesign"], drop=["-Wl,-adhoc_codesign"]),
     "signature", "0 LC_CODE_SIGNATURE"),
    ("unsigned", "x86_64", dict(drop=["-Wl,-adhoc_codesign"]), "signature", "0 LC_CODE_SIGNATURE"),
    ("small-pagezero", "x86_64", dict(flags=["-Wl,-pagezero_size,0x1000"]), "pagezero",
     "__PAGEZERO is 0x1000 bytes"),
    ("second-library", "arm64", dict(files=[EXTRA_LIBRARY], flags=["{0}"]), "libraries",
     "/usr/lib/libextra.dylib"),
    ("weak-library", "x86_64", dict(files=[EXTRA_LIBRARY], flags=["-Wl,-weak_library,{0}"]),
     "libraries", "LC_LOAD_WEAK_DYLIB"),
    ("rpath", "arm64", dict(flags=["-Wl,-rpath,/usr/local/lib"]), "libraries", "LC_RPATH /usr/local/lib"),
    ("other-version", "arm64", dict(stub=stub_text(current="1292")), "libraries", "1292.0.0"),
    ("stub-lacks-write", "arm64", dict(stub=stub_text(common="dyld_stub_binder"),
                                       flags=["-Wl,-undefined,dynamic_lookup"]),
     "imports", "binds _write in flat-namespace, not in libSystem"),
    ("stub-lacks-write", "x86_64", dict(stub=stub_text(common="dyld_stub_binder"),
                                        flags=["-Wl,-undefined,dynamic_lookup"]),
     "imports", "imports _write from no library"),
    ("plain-fstat", "x86_64", dict(flags=["-DPLAIN_FSTAT"], stub=stub_text(x86_fstat="_fstat")),
     "stat", "imports _fstat, not _fstat$INODE64"),
    ("macos-12", "arm64", dict(triplet="arm64-apple-macos12"), "start", "LC_BUILD_VERSION macOS 12.0.0"),
    ("macos-10.12", "x86_64", dict(triplet="x86_64-apple-macos10.12"), "start",
     "LC_VERSION_MIN_MACOSX  10.12.0"),
    ("macos-11-x86", "x86_64", dict(triplet="x86_64-apple-macos11"), "start", "LC_BUILD_VERSION"),
    ("writable-text", "x86_64", dict(flags=["-Wl,-segprot,__TEXT,rwx,rwx"]), "protection",
     "__TEXT is writable and executable"),
    ("executable-data", "arm64", dict(flags=["-Wl,-segprot,__DATA,rwx,rwx"]), "protection",
     "__DATA is writable and executable"),
    ("locals-kept", "arm64", dict(drop=["-Wl,-x"]), "stripped", "local symbols (__ZL2st"),
    ("debug-kept", "x86_64", dict(flags=["-g"], drop=["-Wl,-S"]), "stripped", "debugging (N_STAB)"),
    ("dwarf-segment", "arm64", dict(files=[DWARF], flags=["-Wl,-sectcreate,__DWARF,__debug_info,{0}"]),
     "stripped", "__DWARF"),
    ("a-library", "x86_64", dict(flags=["-dynamiclib"]), "header", "MH_DYLIB, not MH_EXECUTE"),
]


@pytest.mark.parametrize("name,arch,link,refused_by,words", LINK_CASES,
                         ids=["%s-%s" % (c[0], c[1]) for c in LINK_CASES])
def test_the_checks_refuse_a_fixture_linked_wrong(fixtures, name, arch, link, refused_by, words):
    problems = problems_of(fixtures(name, arch, **link), arch)
    assert refused_by in problems, "%s (%s) passed the %s check; it failed %s" % (
        name, arch, refused_by, problems)
    assert any(words in p for p in problems[refused_by]), problems[refused_by]


def test_the_wrong_processor_is_refused(fixtures):
    problems = problems_of(fixtures("good", "arm64"), "x86_64")
    assert any("CPU type is arm64, not x86_64" in p for p in problems["header"]), problems


def test_a_symbol_the_stub_does_not_list_is_refused(fixtures):
    # The stub the programs are checked against lacks _write.
    path = os.path.join(tempfile.mkdtemp(dir=UNPACKED.name), "stub.tbd")
    with open(path, "w", encoding="utf-8") as file:
        file.write(stub_text(common="dyld_stub_binder"))
    problems = problems_of(fixtures("good", "arm64"), "arm64", read_stub(path))
    assert problems.keys() == {"imports"}, problems
    assert any("imports _write, which the stub does not list for arm64" in p for p in problems["imports"])


@pytest.mark.parametrize("arch", sorted(ARCHES))
def test_a_stub_symbol_no_program_imports_is_refused(fixtures, arch):
    path = fixtures("good", arch)
    stub = fixture_stub()
    stub[arch].add("_unused")
    _, facts = check_program(path, arch, stub)
    assert check_set([(path, facts)], arch, stub) == [
        "the stub lists _unused for %s, which no program imports" % arch]


def test_no_program_importing_fstat_is_refused(fixtures):
    # A set of programs without the one that reads standard input.
    stub = {"x86_64": {"_write", "dyld_stub_binder"}}
    path = fixtures("good", "x86_64")
    _, facts = check_program(path, "x86_64", stub)
    for f in facts:
        f.undefined.pop("_fstat$INODE64")
    assert check_set([(path, facts)], "x86_64", stub) == ["no x86_64 program imports _fstat$INODE64"]


def edited(path, at, data):
    """A copy of PATH with DATA written at offset AT."""
    with open(path, "rb") as file:
        content = bytearray(file.read())
    content[at:at + len(data)] = data
    copy = os.path.join(tempfile.mkdtemp(dir=UNPACKED.name), os.path.basename(path))
    with open(copy, "wb") as file:
        file.write(content)
    return copy


def code_directory_at(path):
    """The file offsets of the signature and of its CodeDirectory."""
    f = read_macholib(path)
    offset, _ = f.signature[0]
    with open(path, "rb") as file:
        file.seek(offset)
        blob = file.read(64)
    _, _, count = struct.unpack_from(">III", blob)
    cd = next(o for t, o in (struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count))
              if t == CSSLOT_CODEDIRECTORY)
    return offset, offset + cd


def text_section_at(path):
    return next(off for seg, sect, off, _ in read_macholib(path).sections if (seg, sect) == ("__TEXT", "__text"))


def linkedit_filesize_at(path):
    """The file offset of __LINKEDIT's filesize field, and its value."""
    with open(path, "rb") as file:
        data = file.read()
    at = 32  # after the 64-bit header
    for _ in range(struct.unpack_from("<I", data, 16)[0]):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == mach_o.LC_SEGMENT_64 and data[at + 8:at + 24].rstrip(b"\0") == b"__LINKEDIT":
            return at + 48, struct.unpack_from("<Q", data, at + 48)[0]
        at += size
    raise AssertionError("no __LINKEDIT in %s" % path)


def directory_field(path, at, form):
    """The file offset of the CodeDirectory's field at AT, and its value."""
    where = code_directory_at(path)[1] + at
    with open(path, "rb") as file:
        file.seek(where)
        return where, struct.unpack(form, file.read(struct.calcsize(form)))[0]


# name, where the bytes go and what they are (from the good fixture's file),
# and words of the signature check's message.
EDIT_CASES = [
    ("a flipped byte in __text", lambda p: (text_section_at(p), b"\xff\xfe"),
     "page 0 (bytes 0-4096) does not match its hash"),
    ("SuperBlob magic", lambda p: (code_directory_at(p)[0], b"\xfa\xde\x0c\xc1"),
     "SuperBlob magic is 0xfade0cc1"),
    ("CodeDirectory magic", lambda p: (code_directory_at(p)[1], b"\xfa\xde\x0c\x01"),
     "CodeDirectory magic is 0xfade0c01"),
    ("version 0x20300", lambda p: (code_directory_at(p)[1] + 8, struct.pack(">I", 0x20300)),
     "version is 0x20300, below 0x20400"),
    ("flags without ad hoc", lambda p: (code_directory_at(p)[1] + 12, struct.pack(">I", 0x20000)),
     "flags 0x20000 lack ad hoc"),
    ("code limit a page short",
     lambda p: (code_directory_at(p)[1] + 32, struct.pack(">I", code_directory_at(p)[0] - 4096)),
     "code limit is"),
    ("SHA-1", lambda p: (code_directory_at(p)[1] + 36, bytes([20, 1])), "hash type 1 of 20 bytes"),
    ("identifier", lambda p: (code_directory_at(p)[1] + directory_field(p, 20, ">I")[1], b"X"),
     "identifier is 'Xood'"),
    ("executable segment not the main program's",
     lambda p: (code_directory_at(p)[1] + 80, struct.pack(">Q", 0)), "of a main program"),
    ("__LINKEDIT ending before the signature's end",
     lambda p: (linkedit_filesize_at(p)[0], struct.pack("<Q", linkedit_filesize_at(p)[1] - 16)),
     "is not inside __LINKEDIT"),
]


@pytest.mark.parametrize("arch", sorted(ARCHES))
@pytest.mark.parametrize("what,edit,words", EDIT_CASES, ids=[c[0] for c in EDIT_CASES])
def test_the_signature_check_refuses_an_edited_file(fixtures, arch, what, edit, words):
    good = fixtures("good", arch)
    problems = problems_of(edited(good, *edit(good)), arch)
    assert any(words in p for p in problems.get("signature", [])), "%s: %s" % (what, problems)
