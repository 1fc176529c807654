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
      Linux targets (`image` below), named tinytools:VERSION;
  tinytools-VERSION-win64.zip, ...     each Windows target's programs (CPack);
  tinytools-VERSION-macos-arm64.tar.gz, ...  each macOS target's programs,
      their manual pages and the licence, laid out as a Linux tarball;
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
       tools/release.py image [--arch LIST] [--archive FILE] OUT
         writes the container image alone: an OCI image layout in OUT (made
         anew), one image for each Linux target (its OCI platform), holding
         the stripped programs and the licence, all reached through one
         image index that index.json names by the version; and with
         --archive, FILE, the same image as an oci-archive named
         tinytools:VERSION (podman load, skopeo copy oci-archive:FILE)
       tools/release.py publish ...
         publishes a release folder (tools/publishing.py)
  --arch LIST  comma-separated Debian architectures (or OCI platforms), or
               "all". Without it: every Linux target whose preset exists
               here, the others named on standard error as not built.
               Windows and macOS targets (windows-x64, macos-arm64) may be
               listed too.
OUT is made if missing; earlier release files in it are replaced; any other
file in it is an error.

  skopeo copy oci:OUT:1.0.0 docker-daemon:tinytools:1.0.0
"""

import functools
import hashlib
import json
import os
import re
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
USAGE = ("usage: tools/release.py plan|build [--arch LIST] OUT\n"
         "       tools/release.py image [--arch LIST] [--archive FILE] OUT\n"
         "       tools/release.py publish ...")
# Debian packages every release needs, besides those that build each target.
NEEDED = ("umoci", "tar", "gzip", "python3-wheel", "cmake", "dpkg-dev")
# What the image needs.
IMAGE_NEEDED = ("umoci", "tar", "cmake", "dpkg-dev")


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


def select_system(system, items, wanted, presets):
    """The targets of SYSTEM (windows or macos): those named in ITEMS, and,
    without --arch or with "all", every one whose preset exists (with
    "all", a missing one is refused; without --arch, named as not built)."""
    chosen = []
    for item in items:
        t = targets.target(item)
        if t.preset not in presets:
            raise Refused("%s asked for, but there is no preset '%s'" % (item, t.preset))
        if t not in chosen:
            chosen.append(t)
    if wanted in ("", "all"):
        for t in targets.all_targets(system):
            if t.preset in presets:
                if t not in chosen:
                    chosen.append(t)
            elif wanted == "all":
                raise Refused("all asked for, but there is no preset '%s'" % t.preset)
            else:
                note("%s not built: no preset '%s' here" % (t.name, t.preset))
    return chosen


# The systems whose targets --arch names by target name, after the Linux ones.
OTHER_SYSTEMS = ("windows", "macos")


def select(wanted, presets):
    """The targets --arch WANTED asks for: the Linux ones (in the order
    asked), then the Windows ones, then the macOS ones. The image needs a
    Linux one."""
    system_of = {t.name: t.system for t in targets.all_targets() if t.system in OTHER_SYSTEMS}
    items = wanted.split(",") if wanted else []
    others = [t for system in OTHER_SYSTEMS
              for t in select_system(system, [i for i in items if system_of.get(i) == system], wanted, presets)]
    linux_items = [i for i in items if i not in system_of]
    linux = []
    if not wanted or wanted == "all" or linux_items:
        linux = select_linux(",".join(linux_items) or wanted, presets)
    if not linux:
        raise Refused("the image needs one Linux architecture at least")
    return linux + others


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


def check_prerequisites(chosen, needed=NEEDED):
    """Refuses, naming every missing Debian package at once, unless NEEDED
    (what a release needs) and what builds each chosen Linux and macOS
    target is installed."""
    needed = list(needed)
    for t in chosen:
        if t.system in ("linux", "macos"):
            needed += [p for p in t.build_packages if p not in needed]
    missing = []
    for package in needed:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if "install ok installed" not in status.stdout:
            missing.append(package)
    if missing:
        raise Refused("missing Debian packages: " + " ".join(missing))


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


@functools.cache
def build_target(t, version):
    """Configures and builds T's release build (tests left out) in
    build/release-NAME; refuses where its version is not the model's.
    Once a run: the tarball, the Debian package and the image take the
    same build."""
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
    carries a time or a process number."""
    run("tar", "--format=posix", "--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime",
        "--sort=name", "--mtime=@" + os.environ["SOURCE_DATE_EPOCH"], "--owner=0", "--group=0",
        "--numeric-owner", "-C", folder, "-cf", archive, *paths)


def lay_copy(source, dest, mode):
    shutil.copyfile(source, dest)
    os.chmod(dest, mode)


def make_tarball(t, version, build_dir, out, tmp):
    """The tarball: what the install lays, stripped, in the layout a user
    unpacks anywhere; every folder of it mode 0755. A macOS program is
    installed as linked: the linker strips it (cmake/macos_program.cmake)
    before it signs it, and llvm-strip refuses CMake's strip options for
    macOS (-u -r)."""
    name = t.archive(version)[: -len(".tar.gz")]
    installed = os.path.join(tmp, "install-" + t.name)
    run("cmake", "--install", build_dir, "--prefix", installed, *([] if t.system == "macos" else ["--strip"]))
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
    make_image(linux, version, os.path.join(tmp, "oci"), os.path.join(out, targets.oci_archive_file(version)),
               steps)
    for t in chosen:
        if t.system == "windows":
            steps.step("%s: the programs and their .zip" % t.name)
            cpack("ZIP", build_target(t, version), out, tmp, "zip-" + t.name)
        elif t.system == "macos":
            steps.step("%s: the programs and their tarball" % t.name)
            make_tarball(t, version, build_target(t, version), out, tmp)
    steps.step("npm packages")
    npm_packages.write_packages(out, version, chosen)
    steps.step("Python wheels")
    python_wheels.write_wheels(out, version, chosen)


# The container image -------------------------------------------------------


def compact(value):
    """VALUE as JSON on one line, without blanks, keys in their order."""
    return json.dumps(value, separators=(",", ":"))


def git(*args):
    return subprocess.run(["git", *args], cwd=TOP, capture_output=True, text=True).stdout.strip()


def image_labels(version):
    """The labels of each image and the annotations of its index: where the
    sources are published (TINYTOOLS_SOURCE_URL, else the clone's origin
    where that is a network address: a local path would make the image
    depend on where it was built) and the commit."""
    source = os.environ.get("TINYTOOLS_SOURCE_URL") or git("config", "--get", "remote.origin.url")
    if not re.match(r"^(https?|ssh|git)://|^[^/]+@[^/]+:", source):
        source = "unpublished"
    return {"version": version, "licenses": "MIT", "source": source, "revision": git("rev-parse", "HEAD")}


def lay_image_root(t, version, root, tmp):
    """ROOT/usr: what T's image holds, the programs as installed (stripped)
    and the licence; every folder mode 0755."""
    installed = os.path.join(tmp, "install-" + t.name)
    run("cmake", "--install", build_target(t, version), "--prefix", installed, "--strip",
        "--component", "programs")
    for folder in ("usr/bin", "usr/share/doc/tinytools"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for folder, _, _ in os.walk(os.path.join(root, "usr")):
        os.chmod(folder, 0o755)
    for program in sorted(os.listdir(os.path.join(installed, "bin"))):
        lay_copy(os.path.join(installed, "bin", program), os.path.join(root, "usr", "bin", program), 0o755)
    lay_copy(os.path.join(TOP, "LICENSE"), os.path.join(root, "usr", "share", "doc", "tinytools", "LICENSE"), 0o644)
    return installed


def oci_platform(t):
    """T's OCI platform as an index names it: os, architecture, variant."""
    os_name, architecture, *variant = t.oci.split("/")
    return {"os": os_name, "architecture": architecture, **({"variant": variant[0]} if variant else {})}


def index_json(digest, size, name):
    """index.json naming the image index DIGEST (SIZE bytes) NAME."""
    return compact({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                    "manifests": [{"mediaType": "application/vnd.oci.image.index.v1+json", "digest": digest,
                                   "size": size, "annotations": {"org.opencontainers.image.ref.name": name}}]})


def make_image(linux, version, out, archive, steps):
    """The image of the Linux targets as an OCI layout in OUT (made anew),
    and, where ARCHIVE is given, as an oci-archive. Each layer is a whole tar
    archive added verbatim by umoci, which makes each image's config; the
    index that ties the platforms together is written here. The same
    sources and SOURCE_DATE_EPOCH give the same bytes."""
    if targets.builder().debian != subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                   text=True).stdout.strip():
        raise Refused("the %s image is built natively; this machine is not %s"
                      % (targets.builder().name, targets.builder().name))
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    labels = image_labels(version)
    by = ["--history.created", created, "--history.created_by", "tools/release.py image"]
    shutil.rmtree(out, ignore_errors=True)
    run("umoci", "init", "--layout", out)
    with tempfile.TemporaryDirectory() as tmp:
        sizes = {}
        for t in linux:
            steps.step("%s: the programs, then their layer" % t.oci)
            root = os.path.join(tmp, t.name)
            installed = lay_image_root(t, version, root, tmp)
            sizes[t.name] = [(p, os.path.getsize(os.path.join(installed, "bin", p)))
                             for p in sorted(os.listdir(os.path.join(installed, "bin")))]
            layer = os.path.join(tmp, "layer-%s.tar" % t.name)
            reproducible_tar(root, layer, "usr")
            image = "%s:%s" % (out, t.name)
            run("umoci", "new", "--image", image)
            run("umoci", "raw", "add-layer", "--image", image, *by, layer)
            run("umoci", "config", "--image", image, "--created", created, *by, "--os", "linux",
                "--architecture", oci_platform(t)["architecture"], "--config.entrypoint", "/usr/bin/arglist",
                "--config.env", "PATH=/usr/bin",
                *[a for key, value in labels.items()
                  for a in ("--config.label", "org.opencontainers.image.%s=%s" % (key, value))],
                "--config.label", "org.opencontainers.image.title=tinytools")
        steps.step("the index of the platforms")
        run("umoci", "gc", "--layout", out)
        # The index of the platforms' manifests, each found by the name umoci
        # gave it and named by its platform instead; index.json then names
        # that index alone, under the version.
        with open(os.path.join(out, "index.json"), encoding="utf-8") as made:
            named = {m["annotations"]["org.opencontainers.image.ref.name"]: m for m in json.load(made)["manifests"]}
        manifests = []
        for t in linux:
            entry = {k: v for k, v in named[t.name].items() if k != "annotations"}
            entry["platform"] = oci_platform(t)
            manifests.append(entry)
        index = compact({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                         "manifests": manifests,
                         "annotations": {"org.opencontainers.image." + k: v
                                         for k, v in labels.items()}}).encode()
        digest = "sha256:" + hashlib.sha256(index).hexdigest()
        with open(os.path.join(out, "blobs", "sha256", digest[len("sha256:"):]), "wb") as blob:
            blob.write(index)
        with open(os.path.join(out, "index.json"), "w", encoding="utf-8") as written:
            written.write(index_json(digest, len(index), version))
        note("image: %s:%s (index %s)" % (out, version, digest))
        for t, entry in zip(linux, manifests):
            with open(os.path.join(out, "blobs", "sha256", entry["digest"][len("sha256:"):]), "rb") as blob:
                layers = sum(layer["size"] for layer in json.load(blob)["layers"])
            note("image: %s: layers %d bytes, manifest %s; programs (stripped): %s"
                 % (t.oci, layers, entry["digest"], ", ".join("%s %d bytes" % ps for ps in sizes[t.name])))
        if archive:
            # The same blobs, and an index.json that names the image
            # tinytools:VERSION (which podman load takes as its name), as
            # one reproducible tar archive.
            steps.step("the oci-archive")
            packed = os.path.join(tmp, "archive")
            os.makedirs(packed)
            shutil.copytree(os.path.join(out, "blobs"), os.path.join(packed, "blobs"))
            shutil.copyfile(os.path.join(out, "oci-layout"), os.path.join(packed, "oci-layout"))
            with open(os.path.join(packed, "index.json"), "w", encoding="utf-8") as written:
                written.write(index_json(digest, len(index), "tinytools:" + version))
            for folder, _, files in os.walk(packed):
                os.chmod(folder, 0o755)
                for name in files:
                    os.chmod(os.path.join(folder, name), 0o644)
            os.makedirs(os.path.dirname(archive), exist_ok=True)
            reproducible_tar(packed, archive, "oci-layout", "index.json", "blobs")
            note("image: %s (tinytools:%s)" % (archive, version))


def set_source_date():
    os.environ.setdefault("SOURCE_DATE_EPOCH", git("log", "-1", "--format=%ct"))


def build(out, version, chosen):
    entries = plan(version, chosen)
    check_out(out)
    check_prerequisites(chosen)
    npm_packages.check_npm()
    empty_out(out)
    set_source_date()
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


def parse(args, options=("--arch",)):
    """The OPTIONS' values (by name, "" where not given) and OUT from ARGS;
    None where they do not fit."""
    given = dict.fromkeys(options, "")
    while args and args[0].startswith("-"):
        name, equals, value = args[0].partition("=")
        if name not in options or (not equals and len(args) < 2):
            return None
        given[name], args = (value, args[1:]) if equals else (args[1], args[2:])
    return (given, os.path.realpath(args[0])) if len(args) == 1 else None


def image(argv):
    """tools/release.py image: the container image alone."""
    parsed = parse(argv, ("--arch", "--archive"))
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    given, out = parsed
    linux = select_linux(given["--arch"], known_presets())
    if not linux:
        raise Refused("no Linux architecture has its preset here")
    check_prerequisites(linux, IMAGE_NEEDED)
    set_source_date()
    steps = Steps()
    make_image(linux, targets.version(), out, os.path.realpath(given["--archive"]) if given["--archive"] else "",
               steps)
    steps.done()
    return 0


def publish(argv):
    try:
        import publishing
    except ImportError as error:
        raise Refused("publish: tools/publishing.py cannot be imported: %s" % error) from None
    return publishing.main(argv)


def main(argv):
    if argv[:1] == ["publish"]:
        return publish(argv[1:])
    if argv[:1] == ["image"]:
        return image(argv[1:])
    parsed = parse(argv[1:]) if argv[:1] in (["plan"], ["build"]) else None
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    wanted, out = parsed[0]["--arch"], parsed[1]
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
