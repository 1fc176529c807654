# SPDX-License-Identifier: MIT
"""Tests of the Mach-O runner (macho_runner.py through its wrapper macho-run).

The fixtures are built here, at test time, from a small C++ probe with
clang++-16 and ld64.lld-16 against a libSystem text stub, the same way the
project's Mac programs are built. Every expected value below is macOS's own
number or text, written out in the case (from Apple's XNU and Libc sources),
never read from the runner's tables.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "macho-run")
CLANG = shutil.which("clang++-16")
ARCHES = {"arm64": "arm64-apple-macos11", "x86_64": "x86_64-apple-macos10.13"}

pytestmark = pytest.mark.skipif(
    CLANG is None or shutil.which("ld64.lld-16") is None,
    reason="clang++-16 and ld64.lld-16 (Debian packages clang-16, lld-16) build the Mach-O fixtures")

LIBSYSTEM_SYMBOLS = [
    "_read", "_write", "_close", "_lseek", "_pread", "_fcntl", "_fstat", "_fstat$INODE64", "_poll",
    "_recv", "_recvmsg", "_getsockopt", "_mmap", "_munmap", "___error", "_strerror", "_memcpy",
    "_memmove", "_memset", "_strlen", "___stack_chk_fail", "___stack_chk_guard", "dyld_stub_binder",
]


def tbd(install_name, symbols):
    return f"""--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '{install_name}'
current-version: 1311
compatibility-version: 1
exports:
  - targets:     [ x86_64-macos, arm64-macos ]
    symbols:     [ {', '.join(symbols)} ]
...
"""


# The probe: argv[1] picks what it does; it reports with write() only.
PROBE = r"""
extern "C" {
long read(int, void *, unsigned long);
long write(int, const void *, unsigned long);
int close(int);
long lseek(int, long, int);
int fcntl(int, int, ...);
int poll(void *, unsigned int, int);
long recv(int, void *, unsigned long, int);
long recvmsg(int, void *, int);
int getsockopt(int, int, int, void *, unsigned int *);
void *mmap(void *, unsigned long, int, int, int, long);
int munmap(void *, unsigned long);
int *__error(void);
char *strerror(int);
unsigned long strlen(const char *);
void *memset(void *, int, unsigned long);
void *memcpy(void *, const void *, unsigned long);
int probe_fstat(int, void *) __asm(FSTAT_SYMBOL);
#ifdef OTHER_FUNCTION
int OTHER_FUNCTION(void);
#endif
}
struct iovec_ { void *base; unsigned long len; };
struct msghdr_ {  // macOS's: int msg_iovlen, socklen_t msg_controllen
  void *name; unsigned int namelen; iovec_ *iov; int iovlen;
  void *control; unsigned int controllen; int flags;
};
struct pollfd_ { int fd; short events; short revents; };

static long num(const char *s) {
  long sign = 1, v = 0, base = 10;
  if (*s == '-') { sign = -1; s++; }
  if (s[0] == '0' && s[1] == 'x') { base = 16; s += 2; }
  for (; *s; s++) {
    int d = *s >= 'a' ? *s - 'a' + 10 : *s - '0';
    v = v * base + d;
  }
  return sign * v;
}
static void out(const char *s) { write(1, s, strlen(s)); }
static void outn(long v) {
  char b[24]; int i = 23; b[i] = 0;
  bool neg = v < 0; unsigned long u = neg ? -v : v;
  do { b[--i] = '0' + u % 10; u /= 10; } while (u);
  if (neg) b[--i] = '-';
  out(b + i); out(" ");
}
static void outhex(const unsigned char *p, int n) {
  const char *h = "0123456789abcdef"; char b[2];
  for (int i = 0; i < n; i++) { b[0] = h[p[i] >> 4]; b[1] = h[p[i] & 15]; write(1, b, 2); }
  out(" ");
}
static bool is(const char *a, const char *b) {
  while (*a && *a == *b) { a++; b++; }
  return *a == *b;
}

// Overruns a stack buffer by `over` bytes: past the stack protector's canary.
__attribute__((noinline)) static int smash(long over) {
  char small[8];
  for (volatile long i = 0; i < 8 + over; i = i + 1) small[i] = 'x';
  write(1, small, 1);
  return 0;
}

int main(int argc, char **argv, char **envp, char **apple) {
  const char *mode = argc > 1 ? argv[1] : "";
  unsigned char buf[256];
  if (is(mode, "args")) {
    for (int i = 0; i < argc; i++) write(1, argv[i], strlen(argv[i]) + 1);
    return 0;
  }
  if (is(mode, "exit")) return (int)num(argv[2]);
  if (is(mode, "env")) {
    for (char **e = envp; *e; e++) write(1, *e, strlen(*e) + 1);
    out("--apple--");
    for (char **a = apple; *a; a++) write(1, *a, strlen(*a) + 1);
    return 0;
  }
  if (is(mode, "write")) {  // write FD: one byte; the result and errno
    long r = write((int)num(argv[2]), "x", 1);
    outn(r); outn(r < 0 ? *__error() : 0);
    return 0;
  }
  if (is(mode, "read")) {  // read FD N
    long r = read((int)num(argv[2]), buf, (unsigned long)num(argv[3]));
    outn(r); outn(r < 0 ? *__error() : 0);
    if (r > 0) outhex(buf, (int)r);
    return 0;
  }
  if (is(mode, "getfl")) { outn(fcntl((int)num(argv[2]), 3)); outn(*__error()); return 0; }
  if (is(mode, "setfl")) {  // setfl FD FLAGS: F_SETFL, then F_GETFL
    int r = fcntl((int)num(argv[2]), 4, (int)num(argv[3]));
    outn(r); outn(r < 0 ? *__error() : 0); outn(fcntl((int)num(argv[2]), 3));
    return 0;
  }
  if (is(mode, "fcntl")) {  // fcntl FD CMD ARG
    int r = fcntl((int)num(argv[2]), (int)num(argv[3]), (int)num(argv[4]));
    outn(r); outn(r < 0 ? *__error() : 0);
    return 0;
  }
  if (is(mode, "lseek")) {
    long r = lseek((int)num(argv[2]), num(argv[3]), (int)num(argv[4]));
    outn(r); outn(r < 0 ? *__error() : 0);
    return 0;
  }
  if (is(mode, "strerror")) {
    for (int i = 2; i < argc; i++) { char *s = strerror((int)num(argv[i])); write(1, s, strlen(s) + 1); }
    return 0;
  }
  if (is(mode, "fstat")) {  // the raw bytes written, past the struct too
    memset(buf, 0xaa, 200);
    int r = probe_fstat((int)num(argv[2]), buf);
    outn(r); outn(r < 0 ? *__error() : 0); outhex(buf, 200);
    return 0;
  }
  if (is(mode, "poll")) {  // poll FD EVENTS TIMEOUT
    pollfd_ p = {(int)num(argv[2]), (short)num(argv[3]), 0};
    int r = poll(&p, 1, (int)num(argv[4]));
    outn(r); outn(r < 0 ? *__error() : 0); outn(p.revents);
    return 0;
  }
  if (is(mode, "recv")) {  // recv FD N FLAGS, twice with "twice"
    for (int k = 0; k < (argc > 5 ? 2 : 1); k++) {
      long r = recv((int)num(argv[2]), buf, (unsigned long)num(argv[3]), (int)num(argv[4]));
      outn(r); outn(r < 0 ? *__error() : 0);
      if (r > 0) outhex(buf, (int)r);
    }
    return 0;
  }
  if (is(mode, "recvmsg")) {  // recvmsg FD N FLAGS
    iovec_ v = {buf, (unsigned long)num(argv[3])};
    msghdr_ m = {0, 0, &v, 1, 0, 0, -1};
    long r = recvmsg((int)num(argv[2]), &m, (int)num(argv[4]));
    outn(r); outn(r < 0 ? *__error() : 0); outn(m.flags);
    if (r > 0) outhex(buf, (int)(r < (long)v.len ? r : (long)v.len));
    return 0;
  }
  if (is(mode, "getsockopt")) {  // getsockopt FD LEVEL OPTION
    int v = -1; unsigned int len = sizeof v;
    int r = getsockopt((int)num(argv[2]), (int)num(argv[3]), (int)num(argv[4]), &v, &len);
    outn(r); outn(r < 0 ? *__error() : 0); outn(v); outn(len);
    return 0;
  }
  if (is(mode, "mmap")) {  // mmap FLAGS: 1 MiB, filled and read back
    unsigned long n = 1 << 20;
    char *p = (char *)mmap(0, n, 3, (int)num(argv[2]), -1, 0);
    if (p == (char *)-1) { outn(-1); outn(*__error()); return 0; }
    memset(p, 'm', n); p[n - 1] = 'z';
    outn(p[0] == 'm' && p[n / 2] == 'm' && p[n - 1] == 'z');
    outn(munmap(p, n));
    return 0;
  }
  if (is(mode, "fds")) {  // the open descriptors below 64
    for (int fd = 0; fd < 64; fd++) if (fcntl(fd, 1) >= 0) outn(fd);
    return 0;
  }
  if (is(mode, "smash")) return smash(num(argv[2]));
  if (is(mode, "null")) return *(volatile int *)0;
#ifdef OTHER_FUNCTION
  if (is(mode, "other")) return OTHER_FUNCTION();
#endif
  out("unknown mode");
  return 99;
}
"""

MACHO_HEADER = struct.Struct("<7I")


def text_section_offset(data):
    """The file offset of __TEXT,__text, read from the load commands."""
    ncmds = MACHO_HEADER.unpack_from(data)[4]
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        if cmd == 0x19:  # LC_SEGMENT_64
            nsects = struct.unpack_from("<I", data, at + 64)[0]
            for k in range(nsects):
                s = at + 72 + 80 * k
                if data[s:s + 16].rstrip(b"\0") == b"__text":
                    return struct.unpack_from("<I", data, s + 48)[0]
        at += size
    raise AssertionError("no __text section")


class Builder:
    def __init__(self, root):
        self.root = root
        self.cache = {}
        with open(os.path.join(root, "probe.cpp"), "w") as f:
            f.write(PROBE)
        self.stub(LIBSYSTEM_SYMBOLS + ["___bzero", "_bzero"], "libSystem.tbd")

    def stub(self, symbols, name, install="/usr/lib/libSystem.B.dylib"):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(tbd(install, symbols))
        return path

    def build(self, arch, name, defines=(), link=(), stubs=("libSystem.tbd",)):
        key = (arch, name)
        if key in self.cache:
            return self.cache[key]
        fstat = "_fstat$INODE64" if arch == "x86_64" else "_fstat"
        obj = os.path.join(self.root, f"{name}-{arch}.o")
        out = os.path.join(self.root, f"{name}-{arch}")
        target = ["-target", ARCHES[arch]]
        subprocess.run([CLANG, *target, "-O2", "-nostdlibinc", "-fno-exceptions", "-fno-rtti",
                        "-fstack-protector-strong", f'-DFSTAT_SYMBOL="{fstat}"', *defines, "-c",
                        os.path.join(self.root, "probe.cpp"), "-o", obj], check=True)
        subprocess.run([CLANG, *target, "-fuse-ld=lld", "-nostdlib", "-Wl,-dead_strip", "-Wl,-x",
                        "-Wl,-S", "-Wl,-adhoc_codesign", *link, obj,
                        *[os.path.join(self.root, s) for s in stubs], "-o", out], check=True)
        self.cache[key] = out
        return out

    def probe(self, arch):
        return self.build(arch, "probe")

    def patched(self, arch, name, patch):
        """A copy of the probe with `patch(bytearray)` applied."""
        data = bytearray(open(self.probe(arch), "rb").read())
        patch(data)
        out = os.path.join(self.root, f"{name}-{arch}")
        with open(out, "wb") as f:
            f.write(data)
        os.chmod(out, 0o755)
        return out


@pytest.fixture(scope="session")
def builder(tmp_path_factory):
    return Builder(str(tmp_path_factory.mktemp("macho")))


def run(program, *args, argv0=None, **kw):
    """Runs `program` through the wrapper as binfmt_misc would start it."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("timeout", 30)
    argv0 = os.path.basename(program) if argv0 is None else argv0
    return subprocess.run([WRAPPER, program, argv0, *args], **kw)


def fields(out):
    return out.decode().split()


@pytest.fixture(params=list(ARCHES))
def arch(request):
    return request.param


# -- refusals ---------------------------------------------------------------

def flip_text(data):
    data[text_section_offset(data) + 2] ^= 0x01


def set_cputype(data):
    struct.pack_into("<I", data, 4, 0x01000012)  # CPU_TYPE_POWERPC64


def lc_main_away(data):
    ncmds = MACHO_HEADER.unpack_from(data)[4]
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        if cmd == 0x80000028:  # LC_MAIN becomes LC_SOURCE_VERSION (0x2A)
            struct.pack_into("<I", data, at, 0x2A)
        at += size


def other_dylinker(data):
    at = data.index(b"/usr/lib/dyld\0")
    data[at:at + 13] = b"/usr/lib/dyle"


# (name, arch or None for both, how it is made, ending, words of the message)
REFUSALS = [
    ("flipped byte in __text", None, ("patch", flip_text), -signal.SIGKILL,
     "does not match its CodeDirectory hash"),
    ("arm64 unsigned", "arm64", ("link", ["-Wl,-no_adhoc_codesign"]), -signal.SIGKILL,
     "without LC_CODE_SIGNATURE"),
    ("small __PAGEZERO", None, ("link", ["-Wl,-pagezero_size,0x1000"]), 126, "__PAGEZERO"),
    ("second library", None, ("other", "/usr/lib/libOther.dylib", "_other_function"), -signal.SIGABRT,
     "dyld: Library not loaded: /usr/lib/libOther.dylib"),
    ("symbol not in libSystem", None, ("other", "/usr/lib/libSystem.B.dylib", "_no_such_function"),
     -signal.SIGABRT, "dyld: Symbol not found: _no_such_function"),
    ("chained fixups", "arm64", ("link", ["-Wl,-fixup_chains"]), -signal.SIGABRT,
     "LC_DYLD_CHAINED_FIXUPS"),
    ("other CPU type", None, ("patch", set_cputype), 126, "neither arm64 nor x86-64"),
    ("no LC_MAIN", None, ("patch", lc_main_away), 126, "no LC_MAIN"),
    ("other dylinker", None, ("patch", other_dylinker), 126, "not /usr/lib/dyld"),
]


def make_refused(builder, arch, name, how):
    slug = name.replace(" ", "-").replace("_", "")
    if how[0] == "patch":
        return builder.patched(arch, slug, how[1])
    if how[0] == "link":
        return builder.build(arch, slug, link=how[1])
    _, install, symbol = how
    if install == "/usr/lib/libSystem.B.dylib":
        builder.stub(LIBSYSTEM_SYMBOLS + [symbol], f"{slug}.tbd")
        stubs = (f"{slug}.tbd",)
    else:
        builder.stub([symbol], f"{slug}.tbd", install)
        stubs = ("libSystem.tbd", f"{slug}.tbd")
    return builder.build(arch, slug, defines=[f"-DOTHER_FUNCTION={symbol[1:]}"], stubs=stubs)


REFUSAL_CASES = [(a, *case) for case in REFUSALS for a in ARCHES if case[1] in (None, a)]


@pytest.mark.parametrize("arch,name,only,how,ending,words", REFUSAL_CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in REFUSAL_CASES])
def test_refusal(builder, arch, name, only, how, ending, words):
    program = make_refused(builder, arch, name, how)
    r = run(program, "other" if how[0] == "other" else "exit", "0")
    lines = r.stderr.decode(errors="replace").splitlines()
    assert r.returncode == ending, lines
    assert len(lines) == 1 and lines[0].startswith("macho-run: ") and words in lines[0], lines
    assert r.stdout == b""


def test_not_a_macho_file(tmp_path):
    junk = tmp_path / "junk"
    junk.write_bytes(b"#!/bin/sh\necho hi\n" + b"\0" * 64)
    r = run(str(junk))
    assert r.returncode == 126
    assert r.stderr.decode().startswith("macho-run: ") and "not a 64-bit Mach-O" in r.stderr.decode()


def test_x86_64_unsigned_runs(builder):
    # A Mac runs an unsigned x86-64 program; only arm64 must be signed
    program = builder.build("x86_64", "unsigned", link=["-Wl,-no_adhoc_codesign"])
    r = run(program, "exit", "7")
    assert (r.returncode, r.stderr) == (7, b"")


# -- a program that runs ----------------------------------------------------

def test_argv_exact(builder, arch):
    args = ["plain", "", "sp ace", os.fsdecode(b"\xff\xfe-not-utf8"), "caf\u00e9", "-", ""]
    r = run(builder.probe(arch), "args", *args, argv0="given-name")
    assert r.returncode == 0, r.stderr
    expect = [b"given-name", b"args"] + [os.fsencode(a) for a in args]
    assert r.stdout == b"".join(a + b"\0" for a in expect)


def test_huge_argv(builder, arch):
    # as many bytes as a Linux execve takes with an 8 MiB stack limit (a
    # quarter of it), less room for the environment
    args = [f"{k:06d}" + "a" * 994 for k in range(1900)]
    r = run(builder.probe(arch), "args", *args)
    assert r.returncode == 0, r.stderr
    got = r.stdout.split(b"\0")[:-1]
    assert got[2:] == [a.encode() for a in args]


def test_environment_and_apple(builder, arch):
    env = {"ONE": "1", "EMPTY": "", "BYTES": os.fsdecode(b"\xc3(")}
    program = builder.probe(arch)
    r = run(program, "env", env=env)
    assert r.returncode == 0, r.stderr
    env_part, apple_part = r.stdout.split(b"--apple--")
    assert sorted(env_part.split(b"\0")[:-1]) == sorted(
        os.fsencode(f"{k}={v}") for k, v in env.items())
    assert apple_part.split(b"\0")[0] == b"executable_path=" + os.fsencode(program)


@pytest.mark.parametrize("value,status", [("0", 0), ("7", 7), ("255", 255), ("256", 0), ("-1", 255)])
def test_exit_status(builder, arch, value, status):
    r = run(builder.probe(arch), "exit", value)
    assert (r.returncode, r.stderr) == (status, b"")


def test_only_its_own_descriptors(builder, arch, tmp_path):
    # the runner's files are closed before main: the program sees 0, 1, 2
    # and the descriptors it was given, nothing else
    keep = [os.open(tmp_path / f"f{k}", os.O_CREAT | os.O_RDWR) for k in range(2)]
    try:
        r = run(builder.probe(arch), "fds", pass_fds=keep)
    finally:
        for fd in keep:
            os.close(fd)
    assert r.returncode == 0, r.stderr
    assert [int(f) for f in fields(r.stdout)] == sorted([0, 1, 2] + keep)


def with_fd(fd, program, *args, **kw):
    return run(program, *(str(a) for a in args), pass_fds=[fd], **kw)


# errno after a failing call, in macOS's numbers (XNU bsd/sys/errno.h): EBADF
# 9, ESPIPE 29, EINVAL 22, EAGAIN 35 (Linux 11), ENOTSOCK 38 (Linux 88)
def test_errno_of_failing_calls(builder, arch):
    program = builder.probe(arch)
    r = run(program, "write", "77")
    assert fields(r.stdout) == ["-1", "9"]
    rd, wr = os.pipe()
    try:
        assert fields(with_fd(rd, program, "write", rd).stdout) == ["-1", "9"]
        assert fields(with_fd(rd, program, "lseek", rd, 0, 0).stdout) == ["-1", "29"]
        assert fields(with_fd(rd, program, "recv", rd, 1, 0).stdout) == ["-1", "38"]
        os.set_blocking(rd, False)
        assert fields(with_fd(rd, program, "read", rd, 1).stdout) == ["-1", "35"]
    finally:
        os.close(rd)
        os.close(wr)


def test_lseek_whence(builder, arch, tmp_path):
    path = tmp_path / "ten"
    path.write_bytes(b"0123456789")
    program = builder.probe(arch)
    fd = os.open(path, os.O_RDONLY)
    try:
        # SEEK_END 2; SEEK_HOLE 3 and SEEK_DATA 4 (bsd/sys/unistd.h; Linux
        # has them the other way round): data at 0, the hole at the end
        for whence, offset, expect in [(2, -3, "7"), (3, 0, "10"), (4, 0, "0")]:
            assert fields(with_fd(fd, program, "lseek", fd, offset, whence).stdout) == [expect, "0"]
        assert fields(with_fd(fd, program, "lseek", fd, 0, 9).stdout) == ["-1", "22"]
    finally:
        os.close(fd)


# F_GETFL and F_SETFL with macOS's flags (bsd/sys/fcntl.h): O_WRONLY 1,
# O_RDWR 2, O_NONBLOCK 0x4, O_APPEND 0x8
@pytest.mark.parametrize("open_flags,expect", [
    (os.O_RDONLY, 0), (os.O_WRONLY, 1), (os.O_RDWR, 2),
    (os.O_WRONLY | os.O_APPEND, 1 | 0x8), (os.O_RDONLY | os.O_NONBLOCK, 0x4)])
def test_getfl(builder, arch, tmp_path, open_flags, expect):
    fd = os.open(tmp_path / "f", open_flags | os.O_CREAT)
    try:
        assert fields(with_fd(fd, builder.probe(arch), "getfl", fd).stdout)[0] == str(expect)
    finally:
        os.close(fd)


def test_setfl_nonblock_and_append(builder, arch):
    program = builder.probe(arch)
    rd, wr = os.pipe()
    try:
        r = with_fd(rd, program, "setfl", rd, 0x4)
        assert fields(r.stdout) == ["0", "0", str(0x4)]
        assert not os.get_blocking(rd)
        r = with_fd(rd, program, "setfl", rd, 0x8)
        assert fields(r.stdout) == ["0", "0", str(0x8)]
        assert os.get_blocking(rd) and os.get_blocking(wr)
        # F_GETFD 1: no FD_CLOEXEC on a descriptor the program inherited
        assert fields(with_fd(rd, program, "fcntl", rd, 1, 0).stdout) == ["0", "0"]
    finally:
        os.close(rd)
        os.close(wr)


def test_directory_as_standard_input(builder, arch, tmp_path):
    # Python itself refuses to start on one; the program gets EISDIR 21
    d = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        r = run(builder.probe(arch), "read", "0", "1", stdin=d)
    finally:
        os.close(d)
    assert (r.returncode, fields(r.stdout), r.stderr) == (0, ["-1", "21"], b"")


def test_reads_a_file_opened_for_direct_io(builder, arch, tmp_path):
    # O_DIRECT is Linux's: a Mac program reads such a file as any other
    path = tmp_path / "direct"
    path.write_bytes(bytes(range(256)) * 40)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
    except OSError as e:
        pytest.skip(f"no O_DIRECT on {tmp_path}: {e}")
    try:
        os.lseek(fd, 4093, os.SEEK_SET)
        r = with_fd(fd, builder.probe(arch), "read", fd, 7)
        assert fields(r.stdout) == ["7", "0", (bytes(range(256)) * 40)[4093:4100].hex()]
        assert os.lseek(fd, 0, os.SEEK_CUR) == 4100
    finally:
        os.close(fd)


MAC_STRERROR = {32: "Broken pipe", 5: "Input/output error", 28: "No space left on device",
                9: "Bad file descriptor", 24: "Too many open files", 69: "Disc quota exceeded",
                22: "Invalid argument", 35: "Resource temporarily unavailable",
                106: "Interface output queue is full", 0: "Undefined error: 0",
                107: "Unknown error: 107", -3: "Unknown error: -3", 9999: "Unknown error: 9999"}


def test_strerror_texts(builder, arch):
    numbers = list(MAC_STRERROR)
    r = run(builder.probe(arch), "strerror", *map(str, numbers))
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().split("\0")[:-1] == [MAC_STRERROR[n] for n in numbers]


# The two layouts (bsd/sys/stat.h): 64-bit inodes: mode u16 at 4, ino u64 at
# 8, size at 96, 144 bytes; legacy (x86-64 _fstat): ino u32 at 4, mode u16 at
# 8, size at 72, 120 bytes. S_IFIFO 0o010000, S_IFREG 0o100000, S_IFSOCK
# 0o140000 (bsd/sys/_types/_s_ifmt.h).
LAYOUTS = {"ino64": dict(mode=(4, "<H"), ino=(8, "<Q"), size=(96, "<q"), length=144),
           "legacy": dict(mode=(8, "<H"), ino=(4, "<I"), size=(72, "<q"), length=120)}


def fstat_program(builder, arch, layout):
    if layout == "legacy":
        return builder.build("x86_64", "legacy-fstat", defines=['-UFSTAT_SYMBOL', '-DFSTAT_SYMBOL="_fstat"'])
    return builder.probe(arch)


@pytest.mark.parametrize("arch_layout", [("arm64", "ino64"), ("x86_64", "ino64"), ("x86_64", "legacy")],
                         ids=lambda a: "-".join(a))
@pytest.mark.parametrize("kind,ifmt", [("file", 0o100000), ("pipe", 0o010000), ("socket", 0o140000)])
def test_fstat_layout(builder, tmp_path, arch_layout, kind, ifmt):
    arch, layout = arch_layout
    program = fstat_program(builder, arch, layout)
    closers = []
    if kind == "file":
        path = tmp_path / "seven"
        path.write_bytes(b"1234567")
        fd = os.open(path, os.O_RDONLY)
        size = 7
    elif kind == "pipe":
        fd, other = os.pipe()
        closers.append(other)
        size = None
    else:
        a, b = socket.socketpair()
        fd = a.detach()
        closers.append(b.detach())
        size = None
    closers.append(fd)
    try:
        r = with_fd(fd, program, "fstat", fd)
        want_ino = os.fstat(fd).st_ino
    finally:
        for c in closers:
            os.close(c)
    ret, err, raw = fields(r.stdout)
    assert (ret, err) == ("0", "0"), r.stderr
    raw = bytes.fromhex(raw)
    lay = LAYOUTS[layout]

    def get(field):
        off, fmt = lay[field]
        return struct.unpack_from(fmt, raw, off)[0]

    assert get("mode") & 0o170000 == ifmt
    assert get("ino") == want_ino & (0xFFFFFFFF if layout == "legacy" else (1 << 64) - 1)
    if size is not None:
        assert get("size") == size
    assert raw[lay["length"]:] == b"\xaa" * (200 - lay["length"])  # nothing written past it


def test_fstat_bad_descriptor(builder, arch):
    assert fields(run(builder.probe(arch), "fstat", "77").stdout)[:2] == ["-1", "9"]


# poll events (bsd/sys/poll.h): POLLIN 1, POLLOUT 4, POLLHUP 0x10, POLLNVAL
# 0x20. recv flags (bsd/sys/socket.h): MSG_PEEK 2, MSG_DONTWAIT 0x80 (Linux
# 0x40), MSG_WAITALL 0x40 (Linux 0x100); msg_flags MSG_TRUNC 0x10 (Linux 0x20)
def test_poll_and_peek_on_socketpair(builder, arch):
    program = builder.probe(arch)
    a, b = socket.socketpair()
    try:
        fd = a.fileno()
        assert fields(with_fd(fd, program, "poll", fd, 1, 0).stdout) == ["0", "0", "0"]
        b.sendall(b"hello")
        assert fields(with_fd(fd, program, "poll", fd, 1 | 4, 1000).stdout) == ["1", "0", str(1 | 4)]
        r = with_fd(fd, program, "recv", fd, 16, 2, "twice")
        assert fields(r.stdout) == ["5", "0", b"hello".hex()] * 2
        assert fields(with_fd(fd, program, "recv", fd, 2, 0).stdout) == ["2", "0", b"he".hex()]
        assert fields(with_fd(fd, program, "recv", fd, 16, 0x80).stdout) == ["3", "0", b"llo".hex()]
        assert fields(with_fd(fd, program, "recv", fd, 16, 0x80).stdout) == ["-1", "35"]
        b.sendall(b"abc")
        # MSG_WAITALL with 3 of 3 bytes there returns them at once
        assert fields(with_fd(fd, program, "recv", fd, 3, 0x40).stdout) == ["3", "0", b"abc".hex()]
        b.close()
        assert fields(with_fd(fd, program, "poll", fd, 1, 1000).stdout) == ["1", "0", str(1 | 0x10)]
        assert fields(run(program, "poll", "77", "1", "0").stdout) == ["1", "0", str(0x20)]
        # a flag macOS has no Linux counterpart for: MSG_HOLD 0x800
        assert fields(with_fd(fd, program, "recv", fd, 16, 0x800).stdout) == ["-1", "22"]
    finally:
        a.close()
        b.close()


def test_recvmsg_truncated_datagram(builder, arch):
    program = builder.probe(arch)
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        fd = a.fileno()
        b.send(b"0123456789")
        r = with_fd(fd, program, "recvmsg", fd, 4, 0)
        assert fields(r.stdout) == ["4", "0", str(0x10), b"0123".hex()]
        b.send(b"ab")
        assert fields(with_fd(fd, program, "recvmsg", fd, 4, 0).stdout) == ["2", "0", "0", b"ab".hex()]
        # peeked, then read: the same datagram twice
        b.send(b"xy")
        assert fields(with_fd(fd, program, "recvmsg", fd, 4, 2).stdout) == ["2", "0", "0", b"xy".hex()]
        assert fields(with_fd(fd, program, "recvmsg", fd, 4, 0).stdout) == ["2", "0", "0", b"xy".hex()]
        assert fields(with_fd(fd, program, "recvmsg", fd, 4, 0x80).stdout)[:2] == ["-1", "35"]
    finally:
        a.close()
        b.close()


@pytest.mark.parametrize("mode", ["recv", "recvmsg"])
def test_datagram_socket_shut_for_reading_ends(builder, arch, mode):
    # macOS's receive on a socket shut for reading returns its end, 0, also
    # with MSG_DONTWAIT (0x80), where Linux gives a datagram socket EAGAIN
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        a.shutdown(socket.SHUT_RD)
        r = with_fd(a.fileno(), builder.probe(arch), mode, a.fileno(), 4, 0x80)
        assert fields(r.stdout)[:2] == ["0", "0"]
    finally:
        a.close()
        b.close()


# SOL_SOCKET 0xffff, SO_TYPE 0x1008, SO_ERROR 0x1007 (bsd/sys/socket.h);
# SOCK_STREAM 1, SOCK_DGRAM 2; ENOPROTOOPT 42 for an option it lacks
@pytest.mark.parametrize("kind,level,option,expect", [
    (socket.SOCK_STREAM, 0xFFFF, 0x1008, ["0", "0", "1", "4"]),
    (socket.SOCK_DGRAM, 0xFFFF, 0x1008, ["0", "0", "2", "4"]),
    (socket.SOCK_STREAM, 0xFFFF, 0x1007, ["0", "0", "0", "4"]),
    (socket.SOCK_STREAM, 0xFFFF, 0x1234, ["-1", "42", "-1", "4"]),
    (socket.SOCK_STREAM, 1, 3, ["-1", "42", "-1", "4"]),  # Linux's own SOL_SOCKET, SO_TYPE
])
def test_getsockopt(builder, arch, kind, level, option, expect):
    a, b = socket.socketpair(socket.AF_UNIX, kind)
    try:
        r = with_fd(a.fileno(), builder.probe(arch), "getsockopt", a.fileno(), level, option)
        assert fields(r.stdout) == expect
    finally:
        a.close()
        b.close()


def test_getsockopt_not_a_socket(builder, arch):
    rd, wr = os.pipe()
    try:
        assert fields(with_fd(rd, builder.probe(arch), "getsockopt", rd, 0xFFFF, 0x1008).stdout)[:2] == ["-1", "38"]
    finally:
        os.close(rd)
        os.close(wr)


# mmap flags (bsd/sys/mman.h): MAP_PRIVATE 2, MAP_ANON 0x1000 (Linux 0x20),
# MAP_JIT 0x800 has no Linux counterpart here
@pytest.mark.parametrize("flags,expect", [(0x1002, ["1", "0"]), (0x1001, ["1", "0"]),
                                          (0x1802, ["-1", "22"])])
def test_mmap(builder, arch, flags, expect):
    assert fields(run(builder.probe(arch), "mmap", str(flags)).stdout) == expect


# -- endings ------------------------------------------------------------------

@pytest.mark.parametrize("ignored", [False, True], ids=["default", "ignored"])
def test_sigpipe_kills_unless_ignored(builder, arch, ignored):
    # a write to a pipe with no reader: SIGPIPE, or EPIPE 32 where the
    # program was started with SIGPIPE ignored
    rd, wr = os.pipe()
    os.close(rd)
    pre = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignored else None
    try:
        r = with_fd(wr, builder.probe(arch), "write", wr, preexec_fn=pre)
    finally:
        os.close(wr)
    if ignored:
        assert (r.returncode, fields(r.stdout), r.stderr) == (0, ["-1", "32"], b"")
    else:
        assert (r.returncode, r.stdout) == (-signal.SIGPIPE, b""), r.stderr


def test_stack_smash_aborts(builder, arch):
    program = builder.probe(arch)
    assert run(program, "smash", "0").returncode == 0
    r = run(program, "smash", "64")
    assert r.returncode == -signal.SIGABRT, r.stderr


def test_null_pointer_is_sigsegv(builder, arch):
    assert run(builder.probe(arch), "null").returncode == -signal.SIGSEGV


def wait_in_syscall(pid, numbers, timeout=10):
    """Waits until process `pid` sleeps in one of the system calls."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                first = f.read().split()[0]
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            first, state = "", ""
        if first.isdigit() and int(first) in numbers and state == "S":
            return True
        time.sleep(0.01)
    return False


# x86-64 Linux: read 0, poll 7, ppoll 271 (arch/x86/entry/syscalls/syscall_64.tbl)
@pytest.mark.parametrize("mode,numbers", [(["read", "0", "1"], {0}), (["poll", "0", "1", "-1"], {7, 271})],
                         ids=["read", "poll"])
def test_blocks_in_host_call_and_dies_by_signal(builder, arch, mode, numbers):
    program = builder.probe(arch)
    p = subprocess.Popen([WRAPPER, program, "probe", *mode], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_in_syscall(p.pid, numbers)
        p.stdin.write(b"z")
        p.stdin.flush()
        out, err = p.communicate(timeout=30)
        assert p.returncode == 0, err
        assert fields(out)[0] == "1"
    finally:
        p.kill()
        p.wait()
    for sig in (signal.SIGTERM, signal.SIGINT):
        p = subprocess.Popen([WRAPPER, program, "probe", *mode], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            assert wait_in_syscall(p.pid, numbers)
            p.send_signal(sig)
            p.communicate(timeout=30)
            assert p.returncode == -sig
        finally:
            p.kill()
            p.wait()


# -- binfmt_misc ------------------------------------------------------------

BINFMT = os.path.join(HERE, "binfmt.sh")


def binfmt_registered():
    return subprocess.run(["bash", BINFMT, "check"], capture_output=True).returncode == 0


@pytest.mark.skipif(not binfmt_registered(), reason="the binfmt_misc entries are not registered (tests/macos/binfmt.sh register, as root)")
def test_started_directly_through_binfmt(builder, arch):
    program = builder.probe(arch)
    r = subprocess.run([program, "args", "a", "b"], capture_output=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"".join(a + b"\0" for a in [os.fsencode(program), b"args", b"a", b"b"])
    r = subprocess.run(["bash", "-c", 'exec -a NAME "$0" args x', program], capture_output=True)
    assert r.stdout == b"NAME\0args\0x\0"
    assert subprocess.run([program, "exit", "42"]).returncode == 42
