#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The one reader of tools/targets.txt, the table of every target, and the
one place that says which release files a target has and how they are
named. Imported by the Python tools; the shell scripts and tests run it.

usage: tools/targets.py COMMAND ...
  table [--system linux|windows] COLUMN...
        each row's COLUMNs, blank-separated, one row a line (in the
        table's order; the first Linux row is the machine that builds)
  column [--system linux|windows] COLUMN
        one column, one row a line
  get TARGET COLUMN
        one name of TARGET (a target, a Debian architecture or an OCI
        platform); status 1 where no row names TARGET
  files VERSION [TARGET...]
        the release files of the TARGETs (without: of every one, and those
        of none, target "-"), a line each: target, kind, file name (a path
        under the release folder) and "index" or "-" (whether the file goes
        to the package index)
  manifest DIR VERSION
        writes DIR/release.json: every release file in DIR with its target,
        kind, name and sha256 (and, for a wheel, whether it is for the
        index); fails, naming them, where a target whose archive is in DIR
        lacks a file or DIR holds a file that no target has
  --json  (after table, column or get) the same as JSON
"""

import hashlib
import json
import os
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "targets.txt")
COLUMNS = ("target", "debian", "triplet", "qemu", "musl", "libc", "pie", "oci", "npm", "file",
           "machines", "wheel", "findlinks")
# Wheels the index must never see are written into this folder of the release.
FIND_LINKS = "find-links"
# The wheels' distribution on the Python index (tinytools is another
# project's there), and that name as wheel file names spell it. The module
# that is imported stays tinytools.
DISTRIBUTION = "tinytools-programs"
WHEEL_NAME = DISTRIBUTION.replace("-", "_")
MANIFEST = "release.json"
SUMS = "SHA256SUMS"


def rows(system=None):
    """The table's rows, each a dict by column; those of SYSTEM alone
    (linux or windows) where given."""
    found = []
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != len(COLUMNS):
                sys.exit("targets: %s: %d columns, not %d: %s" % (TABLE, len(fields), len(COLUMNS), line.strip()))
            found.append(dict(zip(COLUMNS, fields)))
    return [r for r in found if system is None or system_of(r) == system]


def system_of(row):
    """linux or windows: a row with a Debian architecture is a Linux one."""
    return "windows" if row["debian"] == "-" else "linux"


def row(name):
    """The row that NAME names by target, Debian architecture or OCI
    platform; None where none does."""
    return next((r for r in rows() if name in (r["target"], r["debian"], r["oci"])), None)


def tags(row, column):
    """The platform tags in a wheel column, in the WHEEL file's order."""
    return [] if row[column] == "-" else row[column].split(".")


def wheel_file(version, tag_list):
    """The wheel's file name: `wheel pack` writes the tags sorted."""
    return "%s-%s-py3-none-%s.whl" % (WHEEL_NAME, version, ".".join(sorted(set(tag_list))))


def archive(row, version):
    """The release file that holds the target's programs, under which the
    other files of the target are made: its tarball or its .zip."""
    if system_of(row) == "linux":
        return "tinytools-%s-%s.tar.gz" % (version, row["file"])
    return "tinytools-%s-%s.zip" % (version, row["file"])


def files(row, version):
    """The target's release files: (kind, name, for the index)."""
    made = []
    if system_of(row) == "linux":
        made += [("tarball", archive(row, version), False),
                 ("deb", "tinytools_%s_%s.deb" % (version, row["debian"]), False)]
    else:
        made.append(("zip", archive(row, version), False))
    if row["npm"] != "-":
        made.append(("npm-platform", "tinytools-%s-%s.tgz" % (row["npm"], version), False))
    if row["wheel"] != "-":
        made.append(("wheel", wheel_file(version, tags(row, "wheel")), True))
    if row["findlinks"] != "-":
        made.append(("wheel", FIND_LINKS + "/" + wheel_file(version, tags(row, "findlinks")), False))
    return made


def shared_files(version, linux_targets):
    """The release files of no single target: the image of the Linux ones
    and the main npm package."""
    made = [("npm-main", "tinytools-%s.tgz" % version, False)]
    if linux_targets:
        made.append(("oci-archive", "tinytools-%s-oci-archive.tar" % version, False))
    return made


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def manifest(folder, version):
    """The entries of release.json for the release files in FOLDER."""
    present = {os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names}
    present -= {MANIFEST, SUMS}
    built = [r for r in rows() if archive(r, version) in present]
    expected = [(r["target"], kind, name, index) for r in built for kind, name, index in files(r, version)]
    expected += [(None, kind, name, index)
                 for kind, name, index in shared_files(version, [r for r in built if system_of(r) == "linux"])]
    missing = sorted(name for _, _, name, _ in expected if name not in present)
    stray = sorted(present - {name for _, _, name, _ in expected})
    if missing or stray:
        sys.exit("targets: %s: %s%s" % (folder, "missing: %s" % " ".join(missing) if missing else "",
                                         "%sno target has: %s" % ("; " if missing else "", " ".join(stray))
                                         if stray else ""))
    entries = []
    for target, kind, name, index in sorted(expected, key=lambda e: e[2]):
        entry = {"target": target, "kind": kind, "file": name, "sha256": sha256(os.path.join(folder, name))}
        if kind == "wheel":
            entry["index"] = index
        entries.append(entry)
    return {"version": version, "files": entries}


def main(argv):
    as_json = "--json" in argv
    argv = [a for a in argv if a != "--json"]
    system = None
    if len(argv) > 2 and argv[1] == "--system":
        system = argv[2]
        argv = argv[:1] + argv[3:]
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    unknown = [c for c in args if c not in COLUMNS]
    if system not in (None, "linux", "windows"):
        print("targets: --system takes linux or windows, not '%s'" % system, file=sys.stderr)
        return 2
    if command in ("table", "column") and args and not unknown and (command == "table" or len(args) == 1):
        table = [[r[c] for c in args] for r in rows(system)]
        if as_json:
            print(json.dumps([dict(zip(args, t)) for t in table] if command == "table" else [t[0] for t in table]))
        else:
            print("\n".join(" ".join(t) for t in table))
    elif command == "get" and len(args) == 2 and args[1] in COLUMNS:
        found = row(args[0])
        if found is None:
            print("targets: no target '%s'" % args[0], file=sys.stderr)
            return 1
        print(json.dumps(found[args[1]]) if as_json else found[args[1]])
    elif command == "files" and args:
        chosen = [row(t) for t in args[1:]] if args[1:] else rows()
        if None in chosen:
            print("targets: no target among %s" % " ".join(args[1:]), file=sys.stderr)
            return 1
        for r in chosen:
            for kind, name, index in files(r, args[0]):
                print(r["target"], kind, name, "index" if index else "-")
        if not args[1:]:
            for kind, name, index in shared_files(args[0], rows("linux")):
                print("-", kind, name, "index" if index else "-")
    elif command == "manifest" and len(args) == 2:
        with open(os.path.join(args[0], MANIFEST), "w", encoding="utf-8") as out:
            json.dump(manifest(*args), out, indent=1)
            out.write("\n")
    else:
        print(__doc__.split("\n\n")[1].rstrip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
