#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the Python wheels that tools/release.sh wrote to DIR:
#   wheels DIR VERSION         each tarball and Windows .zip (release.json)
#                              has its wheels (one for the package index or
#                              for find-links/, or one of each), each
#                              holding its three programs, byte for byte, as
#                              scripts; each wheel is whole and stamped for
#                              reproducibility (RECORD, WHEEL, entries, times,
#                              permissions); its tags name the machine its
#                              programs are built for; and pip's own tag
#                              logic, on each kind of machine, picks the
#                              wheel whose programs run there;
#   install DIR VERSION        pip install --no-index into a new virtual
#                              environment puts this machine's programs on
#                              its PATH as the programs themselves; the
#                              module tinytools gives their paths, and a
#                              clear error, with no path, where no program
#                              fits (another machine's or system's wheel, the
#                              other byte order, a program missing);
#   example DIR VERSION EXAMPLE WINEPREFIX
#                              the pytest project EXAMPLE run against the
#                              wheels, installed offline, its Windows tests
#                              on arglist.exe from the win_amd64 wheel under
#                              wine (prefix WINEPREFIX); then the README's
#                              Python blocks in the same environment;
#   tampered DIR VERSION RELEASE_TEST
#                              a wheel whose bytes differ from SHA256SUMS is
#                              caught by RELEASE_TEST (release_test.sh files).
# Debian's python3 (/usr/bin/python3) with python3-venv, python3-pip and
# python3-pytest; pip reads no configuration and no index. Skipped (status
# 77), with the reason, where DIR holds no wheel for this machine.
set -euo pipefail
mode=$1
dir=$(realpath "$2")
version=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
python=/usr/bin/python3
export PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1
for module in venv pip; do
  "$python" -c "import $module" 2>/dev/null ||
    { echo "$python has no module $module (Debian: python3-$module)"; exit 77; }
done

# new_venv FOLDER: a virtual environment that sees Debian's pytest, activated.
new_venv() {
  /usr/bin/python3 -m venv --system-site-packages "$1"
  # shellcheck disable=SC1091
  . "$1/bin/activate"
}

# The wheel that holds this machine's programs: the one that pip installs.
native_wheel() {
  "$python" -m pip download --no-deps --only-binary=:all: --find-links "$dir" \
    --dest "$tmp/native" tinytools-programs >/dev/null 2>&1 || return 1
  find "$tmp/native" -name '*.whl'
}

case $mode in
wheels)
  "$python" - "$dir" "$version" <<'EOF' || status=1
import base64, csv, hashlib, io, json, os, re, sys, sysconfig, tarfile, zipfile
from pip._internal.models.wheel import Wheel
from pip._vendor.packaging import tags as pip_tags
from pip._vendor.packaging import _manylinux, _musllinux

folder, version = sys.argv[1:]
failed = False
def fail(message):
    global failed
    failed = True
    print("FAIL: " + message)

programs = ("arglist", "argcount", "quotient")
# The release files and their programs, by target, from release.json.
with open(os.path.join(folder, "release.json")) as manifest:
    listed = json.load(manifest)["files"]
release = {}
for entry in listed:
    path = os.path.join(folder, entry["file"])
    if entry["kind"] == "tarball":
        top = entry["file"][:-len(".tar.gz")]
        with tarfile.open(path) as tar:
            release[entry["target"]] = {p: tar.extractfile("%s/bin/%s" % (top, p)).read() for p in programs}
    elif entry["kind"] == "zip":
        top = entry["file"][:-len(".zip")]
        with zipfile.ZipFile(path) as archive:
            release[entry["target"]] = {p + ".exe": archive.read("%s/bin/%s.exe" % (top, p)) for p in programs}
wheels = sorted(e["file"] for e in listed if e["kind"] == "wheel")
present = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder)
                 for n in names if n.endswith(".whl"))
if present != wheels:
    fail("release.json names the wheels %s; the folder holds %s" % (wheels, present))
# Wheels the index takes, and those it would refuse, each in its place.
for entry in listed:
    if entry["kind"] == "wheel" and entry["index"] == ("/" in entry["file"]):
        fail("%s is %s the index, but in the wrong folder" % (entry["file"], "for" if entry["index"] else "not for"))

# What a machine named in a platform tag runs: ELF class, byte order and
# e_machine; for Windows, the PE machine.
ELF = {"x86_64": (2, 1, 62), "i686": (1, 1, 3), "aarch64": (2, 1, 183), "ppc64le": (2, 1, 21),
       "s390x": (2, 2, 22), "riscv64": (2, 1, 243), "mips": (1, 1, 8), "mips64": (2, 1, 8),
       "armv5tel": (1, 1, 40), "armv6l": (1, 1, 40), "armv7l": (1, 1, 40), "armv8l": (1, 1, 40)}
PE = {"win_amd64": 0x8664, "win32": 0x14C}
def runs_on(program, platform):
    """Whether PROGRAM is built for the machine of PLATFORM (a platform tag)."""
    if platform in PE:
        offset = int.from_bytes(program[0x3C:0x40], "little")
        return program[:2] == b"MZ" and program[offset:offset + 4] == b"PE\0\0" and \
            int.from_bytes(program[offset + 4:offset + 6], "little") == PE[platform]
    machine = next(m for m in sorted(ELF, key=len, reverse=True) if platform.endswith("_" + m))
    ei_class, ei_data, e_machine = ELF[machine]
    order = "little" if ei_data == 1 else "big"
    return program[:4] == b"\x7fELF" and program[4] == ei_class and program[5] == ei_data and \
        int.from_bytes(program[18:20], order) == e_machine

def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()

holder = {}
machine_of = {}
# The platform tags the public index accepts (its upload rules): manylinux
# and musllinux for these machines, and of the linux_ ones only two.
ACCEPTED = re.compile(r"(manylinux_\d+_\d+|manylinux1|manylinux2010|manylinux2014|musllinux_\d+_\d+)_"
                      r"(x86_64|i686|aarch64|armv7l|ppc64le|ppc64|s390x|riscv64)|linux_armv[67]l|win_amd64|win32")
for name in wheels:
    info = Wheel(os.path.basename(name))
    if info.name != "tinytools-programs" or info.version != version or info.pyversions != ["py3"] \
            or info.abis != ["none"]:
        fail("%s: not tinytools-programs %s for py3-none" % (name, version))
        continue
    with zipfile.ZipFile(os.path.join(folder, name)) as wheel:
        entries = wheel.infolist()
        files = {e.filename: wheel.read(e) for e in entries}
    windows = all(p.startswith("win") for p in info.plats)
    suffix = ".exe" if windows else ""
    scripts = ["tinytools_programs-%s.data/scripts/%s%s" % (version, p, suffix) for p in sorted(programs)]
    meta = "tinytools_programs-%s.dist-info/" % version
    want = ["tinytools/__init__.py", "tinytools/_wheel.py", *scripts,
            meta + "LICENSE", meta + "METADATA", meta + "WHEEL", meta + "RECORD"]
    if [e.filename for e in entries] != want:
        fail("%s holds, in this order: %s" % (name, " ".join(e.filename for e in entries)))
        continue
    # One time for every entry; programs executable, nothing else.
    if len({e.date_time for e in entries}) != 1:
        fail("%s: its entries have more than one time" % name)
    for e in entries:
        mode = e.external_attr >> 16 & 0o777
        if mode != (0o755 if e.filename in scripts else 0o644) and e.filename != meta + "RECORD":
            fail("%s: %s has mode %o" % (name, e.filename, mode))
    # RECORD: each other entry once, with its sha256 and size; itself unhashed.
    rows = list(csv.reader(io.StringIO(files[meta + "RECORD"].decode())))
    expected = [[f, digest(data), str(len(data))] for f, data in files.items() if f != meta + "RECORD"]
    if sorted(rows) != sorted(expected + [[meta + "RECORD", "", ""]]):
        fail("%s: RECORD does not match its entries" % name)
    wheel_file = files[meta + "WHEEL"].decode().splitlines()
    if "Wheel-Version: 1.0" not in wheel_file or "Root-Is-Purelib: false" not in wheel_file:
        fail("%s: WHEEL is %r" % (name, wheel_file))
    tag_lines = sorted(l[len("Tag: "):] for l in wheel_file if l.startswith("Tag: "))
    if tag_lines != sorted(str(t) for t in info.file_tags):
        fail("%s: WHEEL's tags %s differ from its name's" % (name, tag_lines))
    metadata = files[meta + "METADATA"].decode().splitlines()
    if "Name: tinytools-programs" not in metadata or "Version: " + version not in metadata:
        fail("%s: METADATA is %r" % (name, metadata))
    # Its programs: one release file's, built for every machine its tags name.
    got = {s.rsplit("/", 1)[1]: files[s] for s in scripts}
    owners = [r for r, p in release.items() if p == got]
    if len(owners) != 1:
        fail("%s: its programs are those of %d release files" % (name, len(owners)))
        continue
    holder.setdefault(owners[0], set()).add(name)
    # The machines its module takes as its own (tinytools/_wheel.py): the
    # first is the one the programs are built for.
    written = {}
    exec(files["tinytools/_wheel.py"].decode(), written)
    machine_of.setdefault(written["PLATFORMS"][0], set()).add(name)
    refused = [p for p in info.plats if not ACCEPTED.fullmatch(p)]
    if "/" not in name and refused:
        fail("%s is for the index, which refuses its tags %s" % (name, " ".join(refused)))
    wrong = [p for p in info.plats for prog in got.values() if not runs_on(prog, p)]
    if wrong:
        fail("%s: its programs are not built for %s" % (name, " ".join(sorted(set(wrong)))))
for r in sorted(set(release) - set(holder)):
    fail("no wheel holds the programs of %s" % r)

# Kinds of machine: the platform tags pip's own code gives each (sysconfig's
# platform, a 32-bit interpreter or not, its glibc or musl, hard float), in
# pip's order of preference, and the machine of the programs that run there
# (the first platform of their wheel's module).
MACHINES = [
    ("Debian amd64", "linux-x86_64", False, (2, 36), None, False, "linux_x86_64"),
    ("Alpine x86_64", "linux-x86_64", False, (-1, -1), (1, 2), False, "linux_x86_64"),
    ("CentOS 5 x86_64", "linux-x86_64", False, (2, 5), None, False, "linux_x86_64"),
    ("Debian i386", "linux-i686", False, (2, 36), None, False, "linux_i686"),
    ("i386 userland, x86_64 kernel", "linux-x86_64", True, (2, 36), None, False, "linux_i686"),
    ("Debian arm64", "linux-aarch64", False, (2, 36), None, False, "linux_aarch64"),
    ("Alpine aarch64", "linux-aarch64", False, (-1, -1), (1, 2), False, "linux_aarch64"),
    ("Debian armhf", "linux-armv7l", False, (2, 36), None, True, "linux_armv7l"),
    ("armhf userland, arm64 kernel", "linux-aarch64", True, (2, 36), None, True, "linux_armv7l"),
    ("Debian armel, ARMv7 machine", "linux-armv7l", False, (2, 36), None, False, "linux_armv5tel"),
    ("Debian armel, ARMv5 machine", "linux-armv5tel", False, (2, 36), None, False, "linux_armv5tel"),
    ("Raspberry Pi OS, ARMv6", "linux-armv6l", False, (2, 36), None, True, "linux_armv5tel"),
    ("Alpine armv7 (hard float)", "linux-armv7l", False, (-1, -1), (1, 2), True, "linux_armv7l"),
    ("Alpine armhf, ARMv6", "linux-armv6l", False, (-1, -1), (1, 2), True, "linux_armv5tel"),
    ("32-bit Arm kernel on an ARMv8 machine", "linux-armv8l", False, (2, 36), None, False, "linux_armv5tel"),
    ("Debian ppc64el", "linux-ppc64le", False, (2, 36), None, False, "linux_ppc64le"),
    ("Debian s390x", "linux-s390x", False, (2, 36), None, False, "linux_s390x"),
    ("Debian on 64-bit little-endian MIPS", "linux-mips64", False, (2, 36), None, False, "linux_mips64"),
    ("Debian on 32-bit little-endian MIPS", "linux-mips", False, (2, 36), None, False, "linux_mips"),
    ("Debian riscv64", "linux-riscv64", False, (2, 36), None, False, "linux_riscv64"),
    ("Windows x64", "win-amd64", False, None, None, False, "win_amd64"),
    ("Windows x86", "win32", False, None, None, False, "win32"),
]
for what, platform, is_32bit, glibc, musl, armhf, owner in MACHINES:
    if owner not in machine_of:
        continue
    sysconfig.get_platform = lambda: platform
    _manylinux._get_glibc_version = lambda: glibc
    _manylinux._is_linux_armhf = lambda: armhf
    _manylinux._is_linux_i686 = lambda: True
    _musllinux._get_musl_version = lambda executable: musl and _musllinux._MuslVersion(*musl)
    platforms = list(pip_tags._linux_platforms(is_32bit) if platform.startswith("linux")
                     else pip_tags._generic_platforms())
    supported = [pip_tags.Tag("py3", "none", p) for p in platforms]
    fitting = sorted((Wheel(os.path.basename(n)).support_index_min(supported), n) for n in wheels
                     if Wheel(os.path.basename(n)).supported(supported))
    picked = fitting[0][1] if fitting else "none"
    if len(fitting) > 1 and fitting[0][0] == fitting[1][0]:
        fail("%s: %s and %s fit it equally well: their tags do not decide" %
             (what, fitting[0][1], fitting[1][1]))
    elif picked not in machine_of[owner]:
        fail("%s (%s): pip picks %s, not a wheel of the %s programs" % (what, " ".join(platforms[:3]), picked, owner))
    else:
        print("ok   %s: pip picks %s, of the %s programs" % (what, picked, owner))
if not failed:
    print("ok   %d wheels: whole, stamped, each holding one release's programs" % len(wheels))
sys.exit(1 if failed else 0)
EOF
  ;;
install)
  wheel=$(native_wheel) || { echo "no wheel in $dir fits this machine: not installed"; exit 77; }
  arch=$(dpkg --print-architecture)
  tarball=$(jq -r --arg arch "$arch" '.files[] | select(.kind == "tarball" and .target == $arch) | .file' \
    "$dir/release.json")
  mkdir "$tmp/release"
  tar -xzf "$dir/$tarball" -C "$tmp/release"
  new_venv "$tmp/venv"
  pip install --no-index "$wheel" >/dev/null
  for p in arglist argcount quotient; do
    [[ $(command -v "$p") == "$tmp/venv/bin/$p" ]] || fail "$p on PATH is $(command -v "$p")"
    cmp -s "$tmp/venv/bin/$p" "$tmp/release/${tarball%.tar.gz}/bin/$p" ||
      fail "the installed $p differs from the tarball's"
    [[ -f $tmp/venv/bin/$p && ! -L $tmp/venv/bin/$p && -x $tmp/venv/bin/$p ]] ||
      fail "the installed $p is not an executable file"
    [[ $(python -c "import tinytools; print(tinytools.$p)") == "$tmp/venv/bin/$p" ]] ||
      fail "tinytools.$p is not $tmp/venv/bin/$p"
  done
  out=$(cd / && arglist '' 'a b' 2>&1) && got=0 || got=$?
  [[ $got == 101 && $out == $'argc is 3\nargv[0]is arglist\nargv[1]is \nargv[2]is a b' ]] ||
    fail "arglist by name: status $got, $out"
  ((status == 0)) && echo "ok   $(basename "$wheel"): the programs on PATH, byte for byte, executable"

  # ask TARGET WANT: asks the module installed in TARGET (pip --target) for
  # arglist: WANT is its path, or the error that must come instead.
  ask() {
    local got=0 out
    out=$(PYTHONPATH=$1 python -c 'import tinytools; print(tinytools.arglist)' 2>&1) || got=$?
    if [[ $2 == /* && ($got != 0 || $out != "$2") ]]; then
      fail "$1: status $got, $out; wanted $2"
    elif [[ $2 != /* && ($got == 0 || $(tail -n1 <<<"$out") != "tinytools.NoProgramError: $2") ]]; then
      fail "$1: status $got, $(tail -n1 <<<"$out"); wanted $2"
    else
      echo "ok   $(basename "$1"): $2"
    fi
  }
  here="$(uname -s) $(uname -m) (linux_$(uname -m))"
  pip install --no-index --target "$tmp/native" "$wheel" >/dev/null
  ask "$tmp/native" "$tmp/native/bin/arglist"
  # Another machine's or system's wheel, as pip --target --platform lays it.
  for platform in manylinux2014_aarch64 win_amd64; do
    pip install --no-index --find-links "$dir" --only-binary=:all: --platform "$platform" \
      --target "$tmp/$platform" tinytools-programs >/dev/null 2>&1 || continue
    held=$platform
    [[ $platform == manylinux* ]] && held=linux_${platform#*_}
    ask "$tmp/$platform" "tinytools: no program for $here: this copy holds the programs for $held; install the tinytools wheel that pip picks here"
  done
  # This machine's wheel as if its programs were of the other byte order,
  # and with a program gone.
  cp -r "$tmp/native" "$tmp/byte-order"
  other=$(python -c 'import sys; print({"little": "big", "big": "little"}[sys.byteorder])')
  sed -i "s/^BYTEORDER = .*/BYTEORDER = '$other'/" "$tmp/byte-order/tinytools/_wheel.py"
  ask "$tmp/byte-order" "tinytools: no program for ${here%)}, $(python -c 'import sys; print(sys.byteorder)')-endian): this copy holds the programs for linux_$(uname -m) ($other-endian); install the tinytools wheel that pip picks here"
  cp -r "$tmp/native" "$tmp/missing"
  rm "$tmp/missing/bin/arglist"
  ask "$tmp/missing" "tinytools: no arglist for $here: it is not at $tmp/missing/bin/arglist, where pip installs this package's scripts"
  ;;
example)
  example=$1 prefix=$2
  native_wheel >/dev/null || { echo "no wheel in $dir fits this machine: not run"; exit 77; }
  new_venv "$tmp/venv"
  pip install --no-index --find-links "$dir" tinytools-programs >/dev/null
  # The Windows arglist.exe, from the win_amd64 wheel as pip lays it.
  if pip install --no-index --find-links "$dir" --target "$tmp/win_amd64" \
    --platform win_amd64 --only-binary=:all: tinytools-programs >/dev/null 2>&1; then
    export TINYTOOLS_WINDOWS_ARGLIST=$tmp/win_amd64/bin/arglist.exe
  fi
  export WINEPREFIX=$prefix
  cd "$example"
  python -m pytest "$example" -p no:cacheprovider -v -rs || status=1
  # The README's Python, run in the same environment.
  awk '/^```python$/ { block = 1; next } /^```/ { block = 0 } block' "$example/../../README.md" \
    >"$tmp/readme.py"
  [[ -s $tmp/readme.py ]] || fail "the README shows no Python"
  python "$tmp/readme.py" || fail "the README's Python failed"
  ;;
tampered)
  release_test=$1
  wheel=$(native_wheel) || { echo "no wheel in $dir fits this machine: not checked"; exit 77; }
  name=$(basename "$wheel")
  mkdir "$tmp/copy"
  for file in "$dir"/*; do ln -s "$file" "$tmp/copy/"; done
  # The same wheel with one byte of its programs changed.
  rm "$tmp/copy/$name"
  cp "$dir/$name" "$tmp/copy/$name"
  printf 'x' | dd of="$tmp/copy/$name" bs=1 seek=4096 conv=notrunc status=none
  out=$("$release_test" files "$tmp/copy" "$version" 2>&1) && got=0 || got=$?
  if [[ $got == 1 && $out == *"$name: FAILED"* && $out == *"FAIL: a sum does not hold"* ]]; then
    echo "ok   a changed $name is caught: $(grep -c FAIL <<<"$out") failure(s) reported"
  else
    fail "a changed $name: status $got, $out"
  fi
  ;;
*)
  echo "usage: python_test.sh wheels|install|example|tampered DIR VERSION [ARG...]" >&2
  exit 2
  ;;
esac
exit $status
