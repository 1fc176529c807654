# SPDX-License-Identifier: MIT
"""Writes the npm packages, in `npm pack` form, beside the release files in
OUT, from the programs those files hold (used by tools/release.py):
  tinytools-OS-CPU-VERSION.tgz  the platform package @tinytools/OS-CPU: one
      target's three programs in bin/ (mode 0755), with `os` and `cpu` set
      to Node's process.platform and process.arch (darwin for macOS). One
      for each chosen target that has an npm package (tools/targets.py);
  tinytools-VERSION.tgz         the package tinytools: names every platform
      package written as an optional dependency of exactly VERSION, maps
      each platform (`${process.platform}-${process.arch}`) to its package
      in `tinytoolsPlatforms`, and gives the paths of the programs for the
      platform it runs on (packaging/npm/tinytools). No `bin`: npm would
      wrap it in a script.
Every name (package, os, cpu, file) is the model's, and the file `npm pack`
writes must be the one the model names. The files' modes are set here and
`npm pack` dates every entry alike, so the same release files give the same
bytes.
"""

import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import zipfile

import targets

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The main package's files besides package.json, as packaging/npm/tinytools
# and the top of the tree hold them. index.js for require, index.mjs for
# import: Node's ES module loader would give undefined for a name whose
# CommonJS getter throws.
MAIN_FILES = ("index.js", "index.mjs", "index.d.ts", "README.md")


class PackError(Exception):
    """npm is missing, or `npm pack` wrote another file than the model's."""


def check_npm():
    if shutil.which("npm") is None:
        raise PackError("npm is missing (tools/prerequisites.sh packages)")


def urls():
    """The fields npm shows on a package's page, for every package."""
    with open(os.path.join(TOP, "packaging", "project.json"), encoding="utf-8") as project:
        project = json.load(project)
    return {"repository": {"type": "git", "url": "git+" + project["repository"] + ".git"},
            "homepage": project["homepage"], "bugs": {"url": project["issues"]}}


def write_json(path, content):
    """As jq writes it: two spaces of indent, UTF-8, a newline at the end."""
    with open(path, "w", encoding="utf-8") as out:
        json.dump(content, out, indent=2, ensure_ascii=False)
        out.write("\n")


def lay(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, mode)


def pack(staged, out, expected, work):
    """Packs the package staged in STAGED with `npm pack`, offline, with an
    empty cache of its own (nothing read from or written to the user's),
    without asking a registry for a newer npm; the file it wrote must be
    EXPECTED, which is moved into OUT."""
    for folder, _, _ in os.walk(staged):
        os.chmod(folder, 0o755)
    into = tempfile.mkdtemp(dir=work)
    subprocess.run(["npm", "pack", "--offline", "--no-update-notifier", "--cache", os.path.join(work, "cache"),
                    "--pack-destination", into, "--loglevel=error", staged],
                   check=True, stdout=subprocess.DEVNULL)
    written = sorted(os.listdir(into))
    if written != [expected]:
        raise PackError("npm pack wrote %s, not %s" % (" ".join(written) or "nothing", expected))
    shutil.move(os.path.join(into, expected), os.path.join(out, expected))


def programs_of(release_file, suffix):
    """The three programs in the bin/ of a tarball or a .zip, by name."""
    wanted = {"/bin/" + p + suffix: p + suffix for p in targets.PROGRAMS}
    found = {}
    if release_file.endswith(".zip"):
        with zipfile.ZipFile(release_file) as archive:
            for name in archive.namelist():
                for end, program in wanted.items():
                    if name.endswith(end):
                        found[program] = archive.read(name)
    else:
        with tarfile.open(release_file) as archive:
            for member in archive.getmembers():
                for end, program in wanted.items():
                    if member.isfile() and member.name.endswith(end):
                        found[program] = archive.extractfile(member).read()
    missing = sorted(set(wanted.values()) - set(found))
    if missing:
        raise PackError("%s holds no %s" % (release_file, " ".join(missing)))
    return found


def description(t):
    """What a platform package's README says it is for."""
    if t.system == "windows":
        built_by = {"gcc": "mingw-w64", "clang": "clang"}[t.compiler]
        return "Windows on %s (%s, importing from KERNEL32.dll alone)" % (t.npm_cpu, built_by)
    if t.system == "macos":
        # The triplet names the oldest macOS the programs run on.
        oldest = t.triplet.rsplit("-apple-macos", 1)[1]
        return "macOS on %s (built for macOS %s and later, linked against libSystem)" % (t.npm_cpu, oldest)
    if t.name == "armel":
        return ("Linux on %s: the ARMv5 (Debian armel) build, statically linked, so it runs on ARMv5 to "
                "ARMv7 and on hard-float (armhf) systems alike" % t.npm_cpu)
    return "Linux on %s (Debian's %s build, statically linked)" % (t.npm_cpu, t.name)


def readme(t, version):
    """packaging/npm/platform/README.md with the package's names (the first
    of each mark on a line, as it is written once a line)."""
    with open(os.path.join(TOP, "packaging", "npm", "platform", "README.md"), encoding="utf-8") as template:
        lines = template.read().splitlines(keepends=True)
    marks = (("@PACKAGE@", t.npm_package), ("@VERSION@", version), ("@DESCRIPTION@", description(t)))
    for mark, value in marks:
        lines = [line.replace(mark, value, 1) for line in lines]
    return "".join(lines)


def platform_package(t, version, out, work):
    """Stages and packs T's platform package with the programs of its
    tarball or .zip in OUT."""
    staged = os.path.join(work, "%s-%s" % (t.npm_os, t.npm_cpu))
    suffix = ".exe" if t.system == "windows" else ""
    programs = programs_of(os.path.join(out, t.archive(version)), suffix)
    for program in targets.PROGRAMS:
        lay(os.path.join(staged, "bin", program + suffix), programs[program + suffix], 0o755)
    with open(os.path.join(TOP, "LICENSE"), "rb") as licence:
        lay(os.path.join(staged, "LICENSE"), licence.read(), 0o644)
    lay(os.path.join(staged, "README.md"), readme(t, version).encode(), 0o644)
    write_json(os.path.join(staged, "package.json"), {
        "name": t.npm_package, "version": version,
        "description": "arglist, argcount and quotient for %s %s" % (t.npm_os, t.npm_cpu),
        "license": "MIT", "os": [t.npm_os], "cpu": [t.npm_cpu], **urls()})
    os.chmod(os.path.join(staged, "package.json"), 0o644)
    pack(staged, out, t.npm_file(version), work)


def main_package(packaged, version, out, work):
    """Stages and packs the package tinytools, naming the PACKAGED targets'
    packages."""
    staged = os.path.join(work, targets.NPM_MAIN)
    for name in MAIN_FILES:
        with open(os.path.join(TOP, "packaging", "npm", "tinytools", name), "rb") as source:
            lay(os.path.join(staged, name), source.read(), 0o644)
    with open(os.path.join(TOP, "LICENSE"), "rb") as licence:
        lay(os.path.join(staged, "LICENSE"), licence.read(), 0o644)
    names = sorted(t.npm_package for t in packaged)
    write_json(os.path.join(staged, "package.json"), {
        "name": targets.NPM_MAIN, "version": version,
        "description": "Paths of arglist, argcount and quotient: exact child processes for tests",
        "keywords": ["test", "child process", "spawn", "arguments", "fixture"],
        "license": "MIT", "main": "index.js", "types": "index.d.ts",
        "exports": {".": {"types": "./index.d.ts", "import": "./index.mjs", "require": "./index.js"},
                    "./package.json": "./package.json"},
        "files": ["index.js", "index.mjs", "index.d.ts"],
        "optionalDependencies": {name: version for name in names},
        "tinytoolsPlatforms": {"%s-%s" % (t.npm_os, t.npm_cpu): t.npm_package
                               for t in sorted(packaged, key=lambda t: t.npm_package)},
        **urls()})
    os.chmod(os.path.join(staged, "package.json"), 0o644)
    pack(staged, out, targets.npm_main_file(version), work)


def write_packages(out, version, chosen):
    """Writes into OUT the platform package of each CHOSEN target that has
    one (its tarball or .zip already there), then the main package."""
    check_npm()
    packaged = [t for t in chosen if t.npm_package]
    if not packaged:
        raise PackError("none of %s has an npm package" % " ".join(t.name for t in chosen))
    with tempfile.TemporaryDirectory() as work:
        for t in packaged:
            platform_package(t, version, out, work)
        main_package(packaged, version, out, work)
