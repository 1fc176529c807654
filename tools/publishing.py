# SPDX-License-Identifier: MIT
"""Publishes a release folder (tools/release.py build) with the registries'
own clients: npm packages with npm, the wheels for the index with twine, and
the OCI image with skopeo. A rerun after any interruption finishes the job.

usage: tools/release.py publish [--dry-run] [--tag TAG] DIST

1. The release is whole and consistent: SHA256SUMS covers release.json and
   every file matches it; release.json names exactly the files that
   tools/targets.py gives its targets, with SHA256SUMS's sums; every
   package the main npm package names is in the release at its version;
   every wheel carries its target's tags.
2. Every registry answers (in bounded time) and npm accepts the
   credentials (`npm whoami`). Each file is looked up where it goes:
   absent (to publish), there and identical (skipped), there and different
   (DIFFERS: nothing is published at all).
3. npm's platform packages, then the main package once every platform
   package it names is on the registry with the release's bytes; then the
   wheels marked for the index; then the image, where TINYTOOLS_IMAGE
   (HOST:PORT/NAME) is set.

--dry-run does 1 and 2 and says per file what a run would do.
--tag TAG publishes every npm package under the dist-tag TAG, not latest.

The Python index that is asked is the one twine uploads to; its simple
index is derived from the upload address (simple_index below). Addresses
are printed with their credentials masked, the clients' output too.
"""

import base64
import configparser
import dataclasses
import hashlib
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import urllib.error
import urllib.parse
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import targets  # noqa: E402

NAME = "publish"
TIMEOUT = 20  # seconds for any one question to a registry
# npm: a dead registry fails in seconds, not after minutes of retries.
NPM_SETTINGS = {
    "npm_config_fetch_retries": "1",
    "npm_config_fetch_retry_mintimeout": "1000",
    "npm_config_fetch_retry_maxtimeout": "2000",
    "npm_config_fetch_timeout": str(TIMEOUT * 1000),
    "npm_config_update_notifier": "false",
    "npm_config_audit": "false",
    "npm_config_fund": "false",
    "npm_config_loglevel": "warn",
}
ABSENT, SAME, DIFFERS = "absent", "already there (identical)", "DIFFERS"


class Failure(Exception):
    """A reason to stop; its text is the message (masked when printed)."""


class Stopped(BaseException):
    """SIGINT or SIGTERM arrived; status is the exit status to give."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


SECRETS = []


def mask(text):
    """TEXT with the credentials of every URL in it, and every known secret,
    replaced by ***."""
    text = re.sub(r"(?i)\b([a-z][a-z0-9+.-]*://)[^/\s@]+@", r"\1***@", text)
    text = re.sub(r"(_authToken|_auth|_password)=\S+", r"\1=***", text)
    for secret in SECRETS:
        text = text.replace(secret, "***")
    return text


def say(text):
    print(mask("%s: %s" % (NAME, text)), file=sys.stderr, flush=True)


@dataclasses.dataclass
class Item:
    """One file to publish: what it is called on its registry, and what the
    registry was found to hold for it."""

    kind: str  # npm-platform npm-main wheel oci-archive
    file: str  # path under the release folder
    label: str  # name@version, the wheel's file name, or the image's name
    state: str = ""
    tried: bool = False  # its publishing began
    done: bool = False  # on the registry: published, or there already


# ---- the release ---------------------------------------------------------


def read_sums(dist):
    sums = {}
    path = os.path.join(dist, targets.SUMS)
    if not os.path.isfile(path):
        raise Failure("no %s in %s" % (targets.SUMS, dist))
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            match = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line.rstrip("\n"))
            if not match:
                raise Failure("%s: a line that is not a sum: %s" % (targets.SUMS, line.strip()))
            sums[match[2]] = match[1]
    return sums


def expected_files(version, names):
    """(target, kind, file, index) of every file that tools/targets.py gives
    a release of the target NAMES."""
    chosen = [targets.target(n) for n in names]
    return {(f.target, f.kind, f.file, f.index) for f in targets.release_files(version, chosen)}


def table_tags(name, file):
    """The platform tags the table gives target NAME's wheel FILE."""
    found = targets.target(name)
    return set(found.findlinks_tags if file.startswith(targets.FIND_LINKS + "/") else found.wheel_tags)


def wheel_tags(path):
    """The platform tags in the WHEEL file of the wheel at PATH."""
    with zipfile.ZipFile(path) as wheel:
        info = [n for n in wheel.namelist() if re.fullmatch(r"[^/]+\.dist-info/WHEEL", n)]
        if len(info) != 1:
            raise Failure("%s: no single .dist-info/WHEEL" % os.path.basename(path))
        text = wheel.read(info[0]).decode("utf-8")
    return {line.split(":", 1)[1].strip().rsplit("-", 1)[-1] for line in text.splitlines()
            if line.startswith("Tag:")}


def package_json(path):
    with tarfile.open(path, "r:gz") as package:
        member = package.extractfile("package/package.json")
        if member is None:
            raise Failure("%s holds no package/package.json" % os.path.basename(path))
        return json.load(member)


def load_release(dist):
    """The manifest's entries, once the release is found whole and
    consistent; Failure naming the first fault otherwise."""
    sums = read_sums(dist)
    if targets.MANIFEST not in sums:
        raise Failure("%s does not cover %s: nothing published" % (targets.SUMS, targets.MANIFEST))
    for file, digest in sorted(sums.items()):
        path = os.path.join(dist, file)
        if not os.path.isfile(path) or targets.sha256(path) != digest:
            raise Failure("%s in %s does not match %s: nothing published" % (file, dist, targets.SUMS))
    with open(os.path.join(dist, targets.MANIFEST), encoding="utf-8") as text:
        manifest = json.load(text)
    version, entries = manifest["version"], manifest["files"]
    listed = {e["file"] for e in entries}
    for entry in entries:
        if sums.get(entry["file"]) != entry["sha256"]:
            raise Failure("%s: the sum of %s is not %s's: nothing published"
                          % (targets.MANIFEST, entry["file"], targets.SUMS))
    unlisted = sorted(set(sums) - listed - {targets.MANIFEST})
    if unlisted:
        raise Failure("%s does not name %s: nothing published" % (targets.MANIFEST, " ".join(unlisted)))
    names = sorted({e["target"] for e in entries if e["target"] is not None})
    if any(targets.target(n) is None for n in names):
        raise Failure("%s names a target that tools/targets.py does not know" % targets.MANIFEST)
    given = {(e["target"], e["kind"], e["file"], e.get("index", False)) for e in entries}
    wrong = sorted(given ^ expected_files(version, names), key=lambda e: (e[2], e[1]))
    if wrong:
        raise Failure("%s is not what tools/targets.py gives its targets (%s): nothing published"
                      % (targets.MANIFEST, ", ".join("%s %s" % (e[1], e[2]) for e in wrong)))
    for entry in entries:
        if entry["kind"] == "wheel":
            tags = wheel_tags(os.path.join(dist, entry["file"]))
            if tags != table_tags(entry["target"], entry["file"]):
                raise Failure("%s carries the tags %s, not its target's: nothing published"
                              % (entry["file"], ".".join(sorted(tags))))
    return version, entries


def npm_items(dist, entries):
    """The npm packages, platform ones first and the main one last, and the
    main package's list of the packages it names (name -> version)."""
    items, versions = [], {}
    for kind in ("npm-platform", "npm-main"):
        for entry in (e for e in entries if e["kind"] == kind):
            meta = package_json(os.path.join(dist, entry["file"]))
            items.append(Item(kind, entry["file"], "%s@%s" % (meta["name"], meta["version"])))
            versions[meta["name"]] = meta["version"]
            if kind == "npm-main":
                named = meta.get("optionalDependencies", {})
    if not items or items[-1].kind != "npm-main":
        raise Failure("%s names no main npm package" % targets.MANIFEST)
    missing = sorted("%s@%s" % nv for nv in named.items() if versions.get(nv[0]) != nv[1])
    if missing:
        raise Failure("the main npm package names %s, not in the release: nothing published" % " ".join(missing))
    return items, named


# ---- running the clients -------------------------------------------------

RUNNING = []


def run(command, env=None, timeout=None, binary=False):
    """(status, output) of COMMAND, its standard output and error together
    (text, or bytes where BINARY); status None where it ran past TIMEOUT.
    SIGINT/SIGTERM end it too."""
    text = {} if binary else {"text": True, "errors": "replace"}
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=env, **text)
    RUNNING.append(process)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
        return None, output
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        RUNNING.remove(process)


def reason(output, lines=6):
    """The client's error in OUTPUT: from its first error line on, or its
    last lines where it printed none (a dropped connection)."""
    # npm's "complete log" is in the temporary folder, removed at the end;
    # stack frames ("at f (file:1:2)") say nothing to the user.
    noise = re.compile(r"(.*complete log of this run.*|(npm error)?\s*at .*:\d+:\d+\)?( \{)?)$")
    text = [line.strip() for line in output.splitlines() if line.strip() and not noise.match(line.strip())]
    if "Traceback (most recent call last):" in text:
        # A client that crashed (twine on a dropped connection): the
        # exception's own line, the last, says why.
        return text[-1]
    # skopeo's own lines say level=warning for a retry and level=fatal for
    # its reason.
    start = next((i for i, line in enumerate(text)
                  if re.match(r"(ERROR\b|npm ERR!|npm error\b|FATA\b|error:|\w*Error:)", line)
                  or re.match(r'time="[^"]*" level=(fatal|error)\b', line)), None)
    chosen = text[start:start + lines] if start is not None else text[-lines:]
    return " | ".join(chosen) or "no output"


# ---- npm -----------------------------------------------------------------


class Npm:
    def __init__(self, work):
        # A cache of its own: what the registry holds now, never an old copy.
        self.env = dict(os.environ, **NPM_SETTINGS, npm_config_cache=os.path.join(work, "npm-cache"))
        status, output = run(["npm", "config", "get", "registry"], self.env, TIMEOUT)
        if status != 0:
            raise Failure("npm config get registry: %s" % reason(output))
        self.registry = output.strip()

    def whoami(self):
        status, output = run(["npm", "whoami"], self.env, TIMEOUT * 3)
        if status != 0:
            raise Failure("the npm registry %s does not accept the credentials or does not answer: %s"
                          % (self.registry, reason(output)))
        return output.strip()

    def held(self, item):
        """The registry's dist record (integrity, shasum) of ITEM's
        name@version; None where it has none. Asked directly (the
        abbreviated package document), or through `npm view` where the
        registry wants credentials for reading."""
        name, _, version = item.label.rpartition("@")
        try:
            page = http_get(self.registry.rstrip("/") + "/" + name.replace("/", "%2f"),
                            "the npm registry", "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8")
        except Refused as refused:
            if refused.code not in (401, 403):
                raise Failure(str(refused)) from None
            return self.held_by_npm(item)
        return None if page is None else json.loads(page).get("versions", {}).get(version, {}).get("dist")

    def held_by_npm(self, item):
        status, output = run(["npm", "view", item.label, "dist", "--json"], self.env, TIMEOUT * 3)
        if status != 0:
            if "E404" in output:
                return None
            raise Failure("could not ask the npm registry %s for %s: %s" % (self.registry, item.label, reason(output)))
        held = json.loads(output) if output.strip() else None
        return held[-1] if isinstance(held, list) and held else held or None

    def state(self, item, dist):
        """What the registry holds for ITEM's name@version."""
        held = self.held(item)
        if held is None:
            return ABSENT
        path = os.path.join(dist, item.file)
        with open(path, "rb") as data:
            content = data.read()
        if held.get("integrity"):
            local = "sha512-" + base64.b64encode(hashlib.sha512(content).digest()).decode()
            return SAME if held["integrity"] == local else DIFFERS
        return SAME if held.get("shasum") == hashlib.sha1(content).hexdigest() else DIFFERS

    def publish(self, item, dist, tag):
        command = ["npm", "publish", "--access", "public", os.path.join(dist, item.file)]
        if tag:
            command[2:2] = ["--tag", tag]
        status, output = run(command, self.env)
        if status != 0:
            raise Failure("%s was not published to the npm registry %s: %s"
                          % (item.label, self.registry, reason(output)))


# ---- the Python index ----------------------------------------------------


def upload_url():
    """The address twine uploads to, from twine's own settings."""
    if os.environ.get("TWINE_REPOSITORY_URL"):
        return os.environ["TWINE_REPOSITORY_URL"]
    name = os.environ.get("TWINE_REPOSITORY", "pypi")
    config = configparser.ConfigParser()
    config.read(os.environ.get("TWINE_CONFIG_FILE", os.path.expanduser("~/.pypirc")))
    if config.has_option(name, "repository"):
        return config.get(name, "repository")
    known = {"pypi": "https://upload.pypi.org/legacy/", "testpypi": "https://test.pypi.org/legacy/"}
    if name in known:
        return known[name]
    raise Failure("twine has no address for the repository %s" % name)


def simple_index(upload):
    """The simple index of the index that UPLOAD (twine's upload address)
    belongs to: upload.pypi.org/legacy/ -> pypi.org/simple/; otherwise the
    address's last folder legacy made simple (http://host/legacy/ ->
    http://host/simple/)."""
    parts = urllib.parse.urlsplit(upload)
    path = parts.path if parts.path.endswith("/") else parts.path + "/"
    if not path.endswith("/legacy/"):
        raise Failure("cannot derive the simple index from the upload address %s: it does not end in /legacy/"
                      % upload)
    host = parts.netloc
    if parts.hostname == "upload.pypi.org":
        host = host.replace("upload.pypi.org", "pypi.org")
    return urllib.parse.urlunsplit((parts.scheme, host, path[:-len("legacy/")] + "simple/", "", ""))


class Refused(Exception):
    """A registry answered with an HTTP error other than 404."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


def http_get(address, what, accept):
    """The body at ADDRESS (credentials in it sent as basic
    authentication); None for 404. WHAT names the registry in messages."""
    parts = urllib.parse.urlsplit(address)
    plain = urllib.parse.urlunsplit((parts.scheme, parts.hostname + (":%d" % parts.port if parts.port else ""),
                                     parts.path, parts.query, ""))
    request = urllib.request.Request(plain, headers={"Accept": accept})
    if parts.username:
        pair = "%s:%s" % (urllib.parse.unquote(parts.username), urllib.parse.unquote(parts.password or ""))
        request.add_header("Authorization", "Basic " + base64.b64encode(pair.encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as page:
            return page.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        if error.code == 404:
            return None
        raise Refused(error.code, "%s %s answers HTTP %d %s" % (what, address, error.code, error.reason)) from None
    except (OSError, ValueError) as error:
        raise Failure("%s %s does not answer: %s" % (what, address, getattr(error, "reason", error))) from None


class Links(html.parser.HTMLParser):
    """File name -> sha256 of every link on a simple index page."""

    def __init__(self):
        super().__init__()
        self.held = {}

    def handle_starttag(self, tag, attrs):
        href = dict(attrs).get("href")
        if tag == "a" and href:
            address, _, fragment = href.partition("#")
            name = urllib.parse.unquote(address.rstrip("/").rsplit("/", 1)[-1])
            self.held[name] = fragment[len("sha256="):] if fragment.startswith("sha256=") else None


class Index:
    def __init__(self):
        self.upload = upload_url()
        self.simple = simple_index(self.upload)
        self.held = None

    def fetch(self, address):
        try:
            return http_get(address, "the Python index", "text/html")
        except Refused as refused:
            raise Failure(str(refused)) from None

    def answers(self):
        if self.fetch(self.simple) is None:
            raise Failure("the Python index %s has no simple index (404)" % self.simple)

    def state(self, item, dist):
        if self.held is None:
            page = self.fetch(self.simple + targets.DISTRIBUTION + "/")
            links = Links()
            links.feed(page or "")
            self.held = links.held
        name = os.path.basename(item.file)
        if name not in self.held:
            return ABSENT
        return SAME if self.held[name] == targets.sha256(os.path.join(dist, item.file)) else DIFFERS

    def publish(self, item, dist, tag):
        # --verbose: twine gives the index's reason for a refusal only then.
        env = dict(os.environ, COLUMNS="1000")
        status, output = run(["twine", "--no-color", "upload", "--verbose", "--non-interactive",
                              "--disable-progress-bar", "--repository-url", self.upload,
                              os.path.join(dist, item.file)], env)
        if status != 0:
            raise Failure("%s was not uploaded to the Python index %s: %s" % (item.label, self.upload, reason(output)))


# ---- the image -----------------------------------------------------------


class Image:
    def __init__(self, name, version):
        self.name = name
        self.reference = "docker://%s:%s" % (name, version)

    @staticmethod
    def digest(path):
        """The digest of the image index that the oci-archive at PATH holds."""
        with tarfile.open(path) as archive:
            member = archive.extractfile("index.json")
            if member is None:
                raise Failure("%s holds no index.json" % os.path.basename(path))
            manifests = json.load(member)["manifests"]
        if len(manifests) != 1:
            raise Failure("%s holds %d images, not one" % (os.path.basename(path), len(manifests)))
        return manifests[0]["digest"]

    def state(self, item, dist):
        # The manifest's bytes, as the registry holds them: their sha256 is
        # the digest of the index pushed under the tag.
        status, raw = run(["skopeo", "--command-timeout", "%ds" % TIMEOUT, "inspect", "--raw",
                           self.reference], timeout=TIMEOUT * 2, binary=True)
        if status != 0:
            output = raw.decode("utf-8", "replace")
            if re.search(r"manifest unknown|not found", output, re.I):
                return ABSENT
            raise Failure("could not ask the image registry for %s: %s" % (self.reference, reason(output)))
        held = "sha256:" + hashlib.sha256(raw).hexdigest()
        return SAME if held == self.digest(os.path.join(dist, item.file)) else DIFFERS

    def publish(self, item, dist, tag):
        status, output = run(["skopeo", "copy", "--all", "--quiet", "--retry-times", "2",
                              "oci-archive:" + os.path.join(dist, item.file), self.reference])
        if status != 0:
            raise Failure("%s was not pushed: %s" % (self.reference, reason(output)))


# ---- publishing ----------------------------------------------------------


def look_up(plan, dist, dry_run):
    """Asks the registries for every item, and says each answer."""
    for item, client in plan:
        item.state = client.state(item, dist)
        say("%s: %s" % (item.label, ("would publish" if dry_run else "to publish") if item.state == ABSENT
                        else item.state))


def verify_named(npm, named, items, dist):
    """Stops unless every package that the main package names is on the
    registry with the release's bytes."""
    by_label = {i.label: i for i in items}
    for name, version in sorted(named.items()):
        item = by_label["%s@%s" % (name, version)]
        if npm.state(item, dist) != SAME:
            raise Failure("%s is not on the npm registry %s: the main package is not published"
                          % (item.label, npm.registry))


def publish(plan, named, npm, dist, tag):
    items = [item for item, _ in plan]
    for item, client in plan:
        if item.state == SAME:
            say("%s: already there (identical): skipped" % item.label)
            item.done = True
            continue
        item.tried = True
        if item.kind == "npm-main":
            verify_named(npm, named, items, dist)
        client.publish(item, dist, tag)
        item.done = True
        say("published %s" % item.label)


def summary(plan):
    for title, chosen in (("published", [i for i, _ in plan if i.done and i.state == ABSENT]),
                          ("there already", [i for i, _ in plan if i.state == SAME]),
                          ("NOT published", [i for i, _ in plan if not i.done])):
        say("%s: %s" % (title, " ".join(i.label for i in chosen) or "nothing"))


def parse(argv):
    dry_run, tag, rest = False, None, list(argv)
    while rest and rest[0].startswith("--"):
        option = rest.pop(0)
        if option == "--dry-run":
            dry_run = True
        elif option == "--tag" and rest:
            tag = rest.pop(0)
        elif option.startswith("--tag="):
            tag = option[len("--tag="):]
        else:
            return None
    if len(rest) != 1 or (tag is not None and not re.fullmatch(r"[A-Za-z][A-Za-z0-9._-]*", tag)):
        return None
    return dry_run, tag, rest[0]


def on_signal(number, frame):
    # One stop is enough: a second Ctrl-C must not cut the clean-up short.
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_IGN)
    for process in list(RUNNING):
        process.kill()
    raise Stopped(128 + number)


def main(argv):
    parsed = parse(argv)
    if parsed is None:
        print("usage: tools/release.py publish [--dry-run] [--tag TAG] DIST\n"
              "  TAG: an npm dist-tag (a letter, then letters, digits, '.', '_', '-')", file=sys.stderr)
        return 2
    dry_run, tag, dist = parsed
    if not os.path.isdir(dist):
        say("no folder %s" % dist)
        return 2
    SECRETS[:] = [v for k, v in os.environ.items() if k in ("TWINE_PASSWORD", "NPM_TOKEN", "NODE_AUTH_TOKEN") and v]
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, on_signal)
    work = tempfile.mkdtemp(prefix="tinytools-publish-")
    plan, message = [], ""
    try:
        return publish_release(os.path.abspath(dist), dry_run, tag, work, plan)
    except Failure as failure:
        message = str(failure)
        say(message)
        status = 1
    except (OSError, ValueError, KeyError, tarfile.TarError, zipfile.BadZipFile) as error:
        # A file of the release that cannot be read as what it should be.
        say("%s: %s" % (type(error).__name__, error))
        status = 1
    except Stopped as stop:
        say("stopped by %s" % ("SIGINT" if stop.status == 130 else "SIGTERM"))
        status = stop.status
    if status and not dry_run:
        if any(i.tried or i.done for i, _ in plan):
            summary(plan)
        elif not message.endswith("nothing published"):
            say("nothing published")
    shutil.rmtree(work, ignore_errors=True)
    return status


def publish_release(dist, dry_run, tag, work, plan):
    for tool in ("npm", "twine") + (("skopeo",) if os.environ.get("TINYTOOLS_IMAGE") else ()):
        if shutil.which(tool) is None:
            raise Failure("%s is missing (tools/prerequisites.sh packages)" % tool)
    version, entries = load_release(dist)
    items, named = npm_items(dist, entries)
    npm, index = Npm(work), Index()
    say("npm registry %s: logged in as %s" % (npm.registry, npm.whoami()))
    index.answers()
    say("Python index %s answers (uploads to %s)" % (index.simple, index.upload))
    plan += [(i, npm) for i in items]
    plan += [(Item("wheel", e["file"], os.path.basename(e["file"])), index)
             for e in entries if e["kind"] == "wheel" and e.get("index")]
    image = os.environ.get("TINYTOOLS_IMAGE")
    archive = [e["file"] for e in entries if e["kind"] == "oci-archive"]
    if image and archive:
        client = Image(image, version)
        plan.append((Item("oci-archive", archive[0], "%s:%s" % (image, version)), client))
    elif archive:
        say("TINYTOOLS_IMAGE is not set: the image is not pushed")
    look_up(plan, dist, dry_run)
    differing = [i.label for i, _ in plan if i.state == DIFFERS]
    if differing:
        raise Failure("on the registry but different from the release: %s: nothing published" % " ".join(differing))
    if dry_run:
        say("dry run: nothing published")
        return 0
    publish(plan, named, npm, dist, tag)
    fresh = sum(1 for i, _ in plan if i.state == ABSENT)
    say("done: %d published, %d there already" % (fresh, len(plan) - fresh))
    return 0
