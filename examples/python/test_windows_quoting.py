# SPDX-License-Identifier: MIT
"""CPython's subprocess.list2cmdline, checked against the Windows arglist.exe
under wine.

On Windows, subprocess turns the argument list into the one command line
that Windows hands a program, with list2cmdline, and starts the program
with CreateProcessW; the program splits the line again. arglist.exe splits
it by the C runtime's rules and writes what it got, so each vector below
must come back exact. Here, on Linux, create_process.exe (built by this
test with mingw-w64) makes the CreateProcessW call, since wine would build
the command line itself from a Unix argument vector.

Needs wine, x86_64-w64-mingw32-g++ (Debian: wine, wine64,
g++-mingw-w64-x86-64) and TINYTOOLS_WINDOWS_ARGLIST: the path of
arglist.exe from the win_amd64 wheel, which pip puts in DIR/bin with
    pip install --target DIR --platform win_amd64 --only-binary=:all:
        tinytools-programs
The tests are skipped, with the reason, where one is missing. WINEPREFIX,
if set, names the wine prefix to use (made on first use).
"""

import os
import random
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# Argument lists (after argv[0], the program's path) that list2cmdline
# quotes and arglist.exe must get back exact.
VECTORS = [
    ["a", "b"],
    [""],
    ["", "", ""],
    ["two words", " lead", "trail ", "  "],
    ["a\tb", "\t"],
    ['a"b', '"', '""', '"quoted"', 'say "hi" twice'],
    ["a\\b", "a\\\\b", "\\", "\\\\server\\share"],
    ['a\\"b', 'a\\\\"b', '\\"', 'x \\" y'],
    ["trailing\\", "trailing\\\\", "with blank\\", "with blank\\\\", "\\ \\"],
    ["50% off", "%PATH%", "%%", "^&|<>()", "!x!"],
    ["line\nfeed", "cr\r", "\x0b", "a\x0bb"],
    ["\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600", "\u00e9 \U0001f600"],
    ["\ud800", "a\udc00b"],  # unpaired surrogates, which a command line may hold
    ["-", "--", "/?", "--help"],
]

# argv[0] chosen apart from the program (Popen's executable=). list2cmdline
# quotes it by the rules for the other arguments, but the C runtime reads
# argv[0] by rules of its own: quotes only switch quoting, backslashes are
# plain. Where the two disagree (docs/windows.md), this is what arglist.exe
# gets: (argv[0], arguments, the argv arglist.exe reports).
ARGV0 = [
    ("", ["x"], ["", "x"]),
    ("a b", ["x"], ["a b", "x"]),
    ("a\tb", ["x"], ["a\tb", "x"]),
    ("dir\\prog", ["x"], ["dir\\prog", "x"]),
    ("dir\\", ["x"], ["dir\\", "x"]),
    # Disagreements: the vector does not come back.
    ('a"b', ["x"], ['a\\b x']),
    ('"', ["x", "y"], ['\\ x y']),
    ("a b\\", ["x"], ["a b\\\\", "x"]),
    ("a\tb\\\\", ["x"], ["a\tb\\\\\\\\", "x"]),
]


def windows_path(path):
    """The path wine gives a Unix path (drive Z: is /)."""
    return "Z:" + path.replace("/", "\\")


def arglist_output(argv):
    """What arglist.exe writes for ARGV: each argument's UTF-16 as UTF-8,
    an unpaired surrogate in its three-byte form."""
    lines = [b"argc is %d\n" % len(argv)]
    for i, arg in enumerate(argv):
        lines.append(b"argv[%d]is %s\n" % (i, arg.encode("utf-8", "surrogatepass")))
    return b"".join(lines)


@pytest.fixture(scope="session")
def windows(tmp_path_factory):
    """Runs a command line as Windows Python would; yields the function
    start(ARGS, EXECUTABLE=None) and the Windows path of arglist.exe."""
    arglist = os.environ.get("TINYTOOLS_WINDOWS_ARGLIST")
    if not arglist or not os.path.isfile(arglist):
        pytest.skip("TINYTOOLS_WINDOWS_ARGLIST names no arglist.exe (from the win_amd64 wheel)")
    loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
    if not os.access(loader, os.X_OK):
        loader = shutil.which("wine")
    server = shutil.which("wineserver")
    if not loader or not server:
        pytest.skip("wine is missing (Debian: wine, wine64)")
    compiler = shutil.which("x86_64-w64-mingw32-g++")
    if not compiler:
        pytest.skip("x86_64-w64-mingw32-g++ is missing (Debian: g++-mingw-w64-x86-64)")

    folder = tmp_path_factory.mktemp("windows")
    launcher = str(folder / "create_process.exe")
    subprocess.run(
        [compiler, "-std=c++20", "-O2", "-s", "-static", "-Wall", "-Wextra", "-Wpedantic",
         "-Wconversion", "-Werror", "-o", launcher, os.path.join(HERE, "create_process.cpp")],
        check=True,
    )
    # In a folder whose name holds a blank, so that the program's own path
    # needs quoting too.
    (folder / "the programs").mkdir()
    program = str(folder / "the programs" / "arglist.exe")
    shutil.copyfile(arglist, program)

    # No Mono or Gecko (their installers would ask), none of wine's notes.
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    started_server = False
    # Linux puts the heap of wine's loader, a program at a fixed address, at
    # a random place in the gigabyte above it. About one start in a thousand
    # it takes the page that wine maps at a fixed address in every Windows
    # process, and the start fails before the program runs (status 1,
    # nothing written). So wine, and all it starts, runs with address
    # randomization off (setarch -R), where the system allows it.
    wine = [loader]
    if shutil.which("setarch") and subprocess.run(["setarch", "-R", "true"], **quiet).returncode == 0:
        wine = ["setarch", "-R", loader]

    def ensure_server():
        # One persistent wineserver, and wine's services, started with none
        # of the test's pipes: a server that a captured run started would
        # hold them open, and the run would wait for it. A second server
        # for the prefix gives up at once (status 2).
        nonlocal started_server
        if subprocess.run([server, "-p"], **quiet).returncode == 0:
            started_server = True
            subprocess.run([*wine, "wineboot"], timeout=600, **quiet)

    def start(args, executable=None):
        line = subprocess.list2cmdline(args)
        data = (executable or "").encode("utf-16-le") + b"\0\0"
        data += line.encode("utf-16-le", "surrogatepass")
        ensure_server()
        return subprocess.run([*wine, launcher], input=data, capture_output=True, env=env,
                              timeout=120)

    # A new prefix is made first, and the server that made it let end.
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([*wine, "wineboot", "--init"], timeout=600, **quiet)
        subprocess.run([server, "-w"], timeout=600, **quiet)
    ensure_server()
    yield start, windows_path(program)
    if started_server:
        subprocess.run([server, "-k"], **quiet)


@pytest.mark.parametrize("args", VECTORS)
def test_list2cmdline_vectors_come_back_exact(windows, args):
    start, program = windows
    result = start([program, *args])
    assert result.stderr == b""
    assert result.stdout == arglist_output([program, *args])
    assert result.returncode == 101


@pytest.mark.parametrize("argv0, args, reported", ARGV0)
def test_argv0_chosen_apart_from_the_program(windows, argv0, args, reported):
    start, program = windows
    result = start([argv0, *args], executable=program)
    assert (result.stdout, result.stderr, result.returncode) == (arglist_output(reported), b"", 101)


def test_random_vectors_come_back_exact(windows):
    # 300 arguments from a fixed seed, drawn from the characters that the
    # quoting rules treat apart, 30 to a command line.
    start, program = windows
    pieces = ["a", "b", " ", "\t", "\\", "\\\\", '"', '\\"', "%", "\u00e9", "\U0001f600", "\n"]
    draw = random.Random(2026)
    for _ in range(10):
        args = ["".join(draw.choices(pieces, k=draw.randrange(0, 8))) for _ in range(30)]
        result = start([program, *args])
        assert (result.stdout, result.stderr, result.returncode) == (
            arglist_output([program, *args]), b"", 101), args
