#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Plans, makes and publishes the release files of the targets of
tools/targets.txt, every name taken from tools/targets.py:
  tinytools-VERSION-linux-ARCH.tar.gz  for each Linux target: the static
      programs, their manual pages and the licence, under
      tinytools-VERSION-linux-ARCH/ as bin/, share/man/man1/ and
      share/doc/tinytools/; unpacked anywhere, they run;
  tinytools_VERSION_ARCH.deb           each Linux target's Debian package
      (CPack);
  tinytools-VERSION-oci-archive.tar    the multi-platform OCI image of the
      Linux targets (tools/image.sh), named tinytools:VERSION;
  tinytools-VERSION-win64.zip, ...     each Windows target's programs (CPack);
  tinytools-VERSION.tgz, tinytools-OS-CPU-VERSION.tgz  the npm packages
      (tools/npm_packages.py);
  tinytools_programs-VERSION-py3-none-TAGS.whl  the Python wheels for the
      package index, and in find-links/ those it would refuse
      (tools/python_wheels.py);
  release.json                         the manifest: each file's target,
      kind, name and sha256, and whether a wheel is for the index;
  SHA256SUMS                           over every file, release.json's line
      last (sha256sum -c).
The same sources and the same SOURCE_DATE_EPOCH (default: the time of the
last commit) give byte-identical files.

usage: tools/release.py plan [--arch LIST] OUT
         prints the plan, the manifest without sums (JSON), making nothing:
         every file that `build` would make in OUT
       tools/release.py build [--arch LIST] OUT
         makes the files of the plan in OUT, checks that what was made is
         exactly the plan (a missing or an extra file is an error that names
         it), then writes release.json and SHA256SUMS
       tools/release.py publish ...
         publishes a release folder (tools/publishing.py)
  --arch LIST  comma-separated Debian architectures (or OCI platforms), or
               "all". Without it: every Linux target whose preset exists
               here, the others named on standard error as not built.
               Windows targets (windows-x64) may be listed too.
OUT is made if missing; earlier release files in it are replaced; any other
file in it is an error.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import npm_packages
import python_wheels
import targets

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "release"
USAGE = "usage: tools/release.py plan|build [--arch LIST] OUT | publish ..."
# Debian packages every release needs, besides those that build each target.
NEEDED = ("umoci", "jq", "tar", "gzip", "python3-wheel", "cmake", "dpkg-dev")


class Refused(Exception):
    """A reason not to go on, said as one line; its status is 2 (a wrong
    request) unless given."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


def note(message):
    print("%s: %s" % (NAME, message), file=sys.stderr)


# Choosing the targets -------------------------------------------------------


def known_presets():
    """The configure presets that CMakePresets.json defines."""
    listing = subprocess.run(["cmake", "--list-presets=configure"], cwd=TOP, capture_output=True, text=True).stdout
    return {line.strip().split('"')[1] for line in listing.splitlines() if line.strip().startswith('"')}


def select_linux(wanted, presets):
    """The Linux targets WANTED names (comma-separated Debian architectures
    or OCI platforms, "all", or "" for every one whose preset exists), in
    the order asked; an unknown name or a missing preset is refused, all of
    them named."""
    linux = targets.all_targets("linux")
    if not wanted:
        chosen = []
        for t in linux:
            if t.preset in presets:
                chosen.append(t)
            else:
                note("%s (%s) not built: no preset '%s' here" % (t.oci, t.name, t.preset))
        return chosen
    items = [t.name for t in linux] if wanted == "all" else wanted.split(",")
    chosen, bad = [], []
    for item in items:
        t = targets.target(item)
        if t is None or t.system != "linux":
            bad.append("no architecture or platform '%s'; known:%s"
                       % (item, "".join(" %s (%s)" % (k.name, k.oci) for k in linux)))
        elif t.preset not in presets:
            bad.append("%s (%s) asked for, but there is no preset '%s'" % (t.oci, t.name, t.preset))
        elif t not in chosen:
            chosen.append(t)
    for message in bad[:-1]:
        note(message)
    if bad:
        raise Refused(bad[-1])
    if not chosen:
        raise Refused("no architecture chosen")
    return chosen


def select_windows(items, wanted, presets):
    """The Windows targets: those named in ITEMS, and, without --arch or
    with "all", every one whose preset exists (with "all", a missing one is
    refused; without --arch, named as not built)."""
    chosen = []
    for item in items:
        t = targets.target(item)
        if t.preset not in presets:
            raise Refused("%s asked for, but there is no preset '%s'" % (item, t.preset))
        if t not in chosen:
            chosen.append(t)
    if wanted in ("", "all"):
        for t in targets.all_targets("windows"):
            if t.preset in presets:
                chosen += [] if t in chosen else [t]
            elif wanted == "all":
                raise Refused("all asked for, but there is no preset '%s'" % t.preset)
            else:
                note("%s not built: no preset '%s' here" % (t.name, t.preset))
    return chosen


def select(wanted, presets):
    """The targets --arch WANTED asks for: the Linux ones (in the order
    asked), then the Windows ones. The image needs a Linux one."""
    windows_names = {t.name for t in targets.all_targets("windows")}
    items = wanted.split(",") if wanted else []
    windows = select_windows([i for i in items if i in windows_names], wanted, presets)
    linux_items = [i for i in items if i not in windows_names]
    linux = []
    if not wanted or wanted == "all" or linux_items:
        linux = select_linux(",".join(linux_items) or wanted, presets)
    if not linux:
        raise Refused("the image needs one Linux architecture at least")
    return linux + windows


# The plan and the manifest --------------------------------------------------


def plan(version, chosen):
    """The manifest's entries without sums, one for each release file of
    the CHOSEN targets and of none, in the order of their file names."""
    entries = []
    for f in sorted(targets.release_files(version, chosen), key=lambda f: f.file):
        entry = {"target": f.target, "kind": f.kind, "file": f.file}
        if f.kind == "wheel":
            entry["index"] = f.index
        entries.append(entry)
    return entries


def present_files(out):
    """Every file under OUT but the manifest and the sums, as paths under
    it, sorted."""
    found = {os.path.relpath(os.path.join(d, f), out) for d, _, names in os.walk(out) for f in names}
    return sorted(found - {targets.MANIFEST, targets.SUMS})


def check_made(out, entries):
    """Refuses OUT unless it holds exactly the files of the plan ENTRIES,
    naming each file missing and each one the plan does not have."""
    planned = {e["file"] for e in entries}
    present = set(present_files(out))
    missing = sorted(planned - present)
    extra = sorted(present - planned)
    problems = (["missing: " + " ".join(missing)] if missing else []) + (
        ["not in the plan: " + " ".join(extra)] if extra else [])
    if problems:
        raise Refused("%s: %s" % (out, "; ".join(problems)), status=1)


def manifest(out, version, entries):
    """release.json's content: the plan's entries, each with the sum of
    its file in OUT after its name."""
    files = []
    for entry in entries:
        summed = {k: entry[k] for k in ("target", "kind", "file")}
        summed["sha256"] = targets.sha256(os.path.join(out, entry["file"]))
        summed.update({k: v for k, v in entry.items() if k == "index"})
        files.append(summed)
    return {"version": version, "files": files}


def write_manifest_and_sums(out, version, entries):
    """Writes release.json, then SHA256SUMS: a line for each release file
    in the order of their names, then one for release.json, so that the
    sums cover the manifest too."""
    content = manifest(out, version, entries)
    with open(os.path.join(out, targets.MANIFEST), "w", encoding="utf-8") as written:
        json.dump(content, written, indent=1)
        written.write("\n")
    lines = ["%s  %s\n" % (f["sha256"], f["file"]) for f in content["files"]]
    lines.append("%s  %s\n" % (targets.sha256(os.path.join(out, targets.MANIFEST)), targets.MANIFEST))
    with open(os.path.join(out, targets.SUMS), "w", encoding="utf-8") as sums:
        sums.writelines(lines)


# The release folder and what it needs ---------------------------------------


def check_out(out):
    """OUT may hold earlier release files only."""
    if not os.path.exists(out):
        return
    if not os.path.isdir(out):
        raise Refused("%s is not a folder" % out)
    ours = (targets.SUMS, targets.MANIFEST, targets.FIND_LINKS)
    stray = [os.path.join(out, n) for n in sorted(os.listdir(out))
             if not (n.startswith(("tinytools-", "tinytools_")) or n in ours)]
    if stray:
        raise Refused("%s holds other files: %s" % (out, " ".join(stray)))


def empty_out(out):
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def check_prerequisites(chosen):
    """Refuses, naming every missing Debian package at once, unless what a
    release needs and what builds each chosen Linux target is installed."""
    needed = list(NEEDED)
    for t in chosen:
        if t.system == "linux":
            needed += [p for p in t.build_packages if p not in needed]
    missing = []
    for package in needed:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if "install ok installed" not in status.stdout:
            missing.append(package)
    if missing:
        raise Refused("missing Debian packages: " + " ".join(missing))
    npm_packages.check_npm()


# Making the files -----------------------------------------------------------


class Steps:
    """One line on standard error as each long step starts, with the
    seconds run so far, and one with how long the step before took."""

    def __init__(self):
        self.start = time.monotonic()
        self.text = None
        self.since = 0

    def seconds(self):
        return int(time.monotonic() - self.start)

    def took(self):
        if self.text:
            note("took %d s: %s" % (self.seconds() - self.since, self.text))

    def step(self, text):
        self.took()
        self.text, self.since = text, self.seconds()
        note("%s (%d s)" % (text, self.since))

    def done(self):
        self.took()
        self.text = None
        note("done, %d s in all" % self.seconds())


def run(*command, cwd=TOP):
    """Runs COMMAND, its standard output thrown away; a failure stops the
    release, naming the command."""
    try:
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    except subprocess.CalledProcessError as error:
        raise Refused("%s failed (status %d)" % (" ".join(command), error.returncode), status=1) from None


def build_target(t, version):
    """Configures and builds T's release build (tests left out) in
    build/release-NAME; refuses where its version is not the model's."""
    build_dir = os.path.join(TOP, "build", "release-" + t.name)
    run("cmake", "--preset", t.preset, "-B", build_dir, "-DBUILD_TESTING=OFF")
    run("cmake", "--build", build_dir)
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        built = next((line.split("=", 1)[1].strip() for line in cache
                      if line.startswith("CMAKE_PROJECT_VERSION:STATIC=")), None)
    if built != version:
        raise Refused("%s: the build says version %s, tools/targets.py %s" % (build_dir, built, version), status=1)
    return build_dir


def reproducible_tar(folder, archive, *paths):
    """The tar archive ARCHIVE of PATHS under FOLDER: sorted, every entry
    dated SOURCE_DATE_EPOCH and owned by 0:0, with no extended header that
    carries a time or a process number (as tools/platforms.sh makes it)."""
    run("tar", "--format=posix", "--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime",
        "--sort=name", "--mtime=@" + os.environ["SOURCE_DATE_EPOCH"], "--owner=0", "--group=0",
        "--numeric-owner", "-C", folder, "-cf", archive, *paths)


def lay_copy(source, dest, mode):
    shutil.copyfile(source, dest)
    os.chmod(dest, mode)


def make_tarball(t, version, build_dir, out, tmp):
    """The tarball: what the install lays, stripped, in the layout a user
    unpacks anywhere; every folder of it mode 0755."""
    name = t.archive(version)[: -len(".tar.gz")]
    installed = os.path.join(tmp, "install-" + t.name)
    run("cmake", "--install", build_dir, "--prefix", installed, "--strip")
    top = os.path.join(tmp, t.name, name)
    for folder in ("bin", "share/man/man1", "share/doc/tinytools"):
        os.makedirs(os.path.join(top, folder), exist_ok=True)
    for program in sorted(os.listdir(os.path.join(installed, "bin"))):
        lay_copy(os.path.join(installed, "bin", program), os.path.join(top, "bin", program), 0o755)
    man = os.path.join(installed, "share", "man", "man1")
    for page in sorted(os.listdir(man)):
        lay_copy(os.path.join(man, page), os.path.join(top, "share", "man", "man1", page), 0o644)
    lay_copy(os.path.join(TOP, "LICENSE"), os.path.join(top, "share", "doc", "tinytools", "LICENSE"), 0o644)
    for folder, _, _ in os.walk(top):
        os.chmod(folder, 0o755)
    tar = os.path.join(tmp, name + ".tar")
    reproducible_tar(os.path.join(tmp, t.name), tar, name)
    with open(tar, "rb") as plain, open(os.path.join(out, t.archive(version)), "wb") as packed:
        subprocess.run(["gzip", "-9n"], stdin=plain, stdout=packed, check=True)


def cpack(generator, build_dir, out, tmp, label):
    """Packs BUILD_DIR with CPack's GENERATOR in a folder of its own and
    copies what it wrote into OUT."""
    where = os.path.join(tmp, label)
    os.makedirs(where)
    run("cpack", "-G", generator, "--config", os.path.join(build_dir, "CPackConfig.cmake"), cwd=where)
    for made in sorted(os.listdir(where)):
        if os.path.isfile(os.path.join(where, made)):
            shutil.copyfile(os.path.join(where, made), os.path.join(out, made))


def make_files(chosen, version, out, tmp, steps):
    """Makes every release file of the CHOSEN targets in OUT."""
    linux = [t for t in chosen if t.system == "linux"]
    for t in linux:
        steps.step("%s: the programs, their tarball and Debian package" % t.name)
        build_dir = build_target(t, version)
        make_tarball(t, version, build_dir, out, tmp)
        cpack("DEB", build_dir, out, tmp, "deb-" + t.name)
    steps.step("the container image")
    run(os.path.join(TOP, "tools", "image.sh"), "--platform", ",".join(t.name for t in linux),
        "--archive", os.path.join(out, targets.oci_archive_file(version)), os.path.join(tmp, "oci"))
    for t in chosen:
        if t.system == "windows":
            steps.step("%s: the programs and their .zip" % t.name)
            cpack("ZIP", build_target(t, version), out, tmp, "zip-" + t.name)
    steps.step("npm packages")
    npm_packages.write_packages(out, version, chosen)
    steps.step("Python wheels")
    python_wheels.write_wheels(out, version, chosen)


def build(out, version, chosen):
    entries = plan(version, chosen)
    check_out(out)
    check_prerequisites(chosen)
    empty_out(out)
    os.environ.setdefault("SOURCE_DATE_EPOCH", subprocess.run(
        ["git", "log", "-1", "--format=%ct"], cwd=TOP, capture_output=True, text=True, check=True).stdout.strip())
    steps = Steps()
    with tempfile.TemporaryDirectory() as tmp:
        make_files(chosen, version, out, tmp, steps)
    steps.step("release.json and SHA256SUMS")
    check_made(out, entries)
    write_manifest_and_sums(out, version, entries)
    for name in sorted(present_files(out) + [targets.MANIFEST, targets.SUMS]):
        print("release: %8d %s" % (os.path.getsize(os.path.join(out, name)), name))
    steps.done()


# The command ----------------------------------------------------------------


def parse(args):
    """--arch LIST and OUT from ARGS; None where they do not fit."""
    wanted = ""
    while args and args[0].startswith("-"):
        if args[0] == "--arch" and len(args) >= 2:
            wanted, args = args[1], args[2:]
        elif args[0].startswith("--arch="):
            wanted, args = args[0][len("--arch="):], args[1:]
        else:
            return None
    return (wanted, os.path.realpath(args[0])) if len(args) == 1 else None


def publish(argv):
    try:
        import publishing
    except ImportError as error:
        raise Refused("publish: tools/publishing.py cannot be imported: %s" % error) from None
    return publishing.main(argv)


def main(argv):
    if argv[:1] == ["publish"]:
        return publish(argv[1:])
    parsed = parse(argv[1:]) if argv[:1] in (["plan"], ["build"]) else None
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    wanted, out = parsed
    chosen = select(wanted, known_presets())
    version = targets.version()
    if argv[0] == "plan":
        check_out(out)
        json.dump({"version": version, "files": plan(version, chosen)}, sys.stdout, indent=1)
        print()
    else:
        build(out, version, chosen)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Refused as refused:
        note(str(refused))
        sys.exit(refused.status)
    except npm_packages.PackError as error:
        note(str(error))
        sys.exit(1)
    except subprocess.CalledProcessError as error:
        note("%s failed (status %d)" % (" ".join(map(str, error.cmd)), error.returncode))
        sys.exit(1)
