# SPDX-License-Identifier: MIT
"""A small Python package index for the tests, on 127.0.0.1: it takes
uploads as twine sends them, and serves what it holds to pip.

- POST (any path): a multipart/form-data upload with ":action" file_upload
  and the file in "content", from a client that gives the user and password
  named on the command line (HTTP basic authentication; 403 without them or
  with others). The index refuses with HTTP 400, the reason as the status
  line's phrase, as the public one does: an upload with no digest, or with a
  digest (md5, sha256 or blake2_256) that does not match the content; a
  "name" or "version" field that is not the file's; other bytes under the
  name of a file it holds, or the bytes of a file it holds under another
  name ("File already exists"); and whatever tests/index_checks.py finds in
  the wheel. The same bytes under the same name again are taken as done
  (200), and nothing changes.
- GET /simple/ and /simple/NAME/: the simple repository API (PEP 503), each
  file linked with its sha256; GET /files/NAME/FILE: the file.

usage: python3 tests/index_server.py STORAGE PORT_FILE USER:PASSWORD
Listens on a free port of 127.0.0.1 and writes its number to PORT_FILE
once it accepts connections. Uploaded files go to STORAGE/NAME/.
"""

import base64
import email.parser
import email.policy
import hashlib
import html
import http.server
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import index_checks  # noqa: E402


class Index(http.server.BaseHTTPRequestHandler):
    storage = ""
    credentials = ""

    def log_message(self, format, *args):
        sys.stderr.write("index_server: " + format % args + "\n")

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, status, reason):
        # twine shows the status line's phrase: one line, as the index sends it.
        reason = " ".join(reason.split())
        self.answer(status, (reason + "\n").encode(), reason=reason)

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = [p for p in path.split("/") if p]
        if parts == ["simple"]:
            names = sorted(os.listdir(self.storage))
            links = "".join('<a href="/simple/%s/">%s</a>\n' % (n, n) for n in names)
            return self.page("Simple index", links)
        if len(parts) == 2 and parts[0] == "simple":
            name = index_checks.normalize(parts[1])
            if name != parts[1]:
                self.send_response(301)
                self.send_header("Location", "/simple/%s/" % name)
                self.send_header("Content-Length", "0")
                return self.end_headers()
            folder = os.path.join(self.storage, name)
            if not os.path.isdir(folder):
                return self.refuse(404, "Not Found")
            links = ""
            for file in sorted(os.listdir(folder)):
                with open(os.path.join(folder, file), "rb") as held:
                    digest = hashlib.sha256(held.read()).hexdigest()
                links += '<a href="/files/%s/%s#sha256=%s">%s</a>\n' % (name, file, digest, html.escape(file))
            return self.page("Links for " + name, links)
        if len(parts) == 3 and parts[0] == "files" and "/" not in parts[2]:
            file = os.path.join(self.storage, parts[1], parts[2])
            if os.path.isfile(file):
                with open(file, "rb") as held:
                    return self.answer(200, held.read(), "application/octet-stream")
        self.refuse(404, "Not Found")

    def page(self, title, links):
        body = "<!DOCTYPE html>\n<html><head><title>%s</title></head><body>\n%s</body></html>\n" % (
            html.escape(title),
            links,
        )
        self.answer(200, body.encode(), "text/html; charset=utf-8")

    def do_POST(self):
        # No credentials, or others than the index's, are refused before the
        # upload is read.
        given = self.headers.get("Authorization", "")
        if given != "Basic " + base64.b64encode(self.credentials.encode()).decode():
            return self.refuse(403, "Invalid or non-existent authentication information.")
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        head = b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n"
        form = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        if not form.is_multipart():
            return self.refuse(400, "Invalid form: not multipart/form-data")
        fields, upload = {}, None
        for part in form.iter_parts():
            key = part.get_param("name", header="content-disposition")
            payload = part.get_payload(decode=True) or b""
            if part.get_filename() is not None and key == "content":
                upload = (os.path.basename(part.get_filename()), payload)
            else:
                fields[key] = payload.decode("utf-8")
        if fields.get(":action") != "file_upload":
            return self.refuse(400, "Invalid value for :action: %r" % fields.get(":action"))
        if upload is None:
            return self.refuse(400, "Upload payload does not have a file")
        filename, data = upload
        reason = form_problem(fields, filename, data)
        if reason:
            return self.refuse(400, reason)
        folder = os.path.join(self.storage, index_checks.normalize(index_checks.WHEEL_NAME.match(filename)["name"]))
        held = held_as(folder, filename, data)
        if held == "the same":
            # The same bytes under the same name again: taken as done.
            return self.answer(200, b"OK\n")
        if held:
            return self.refuse(400, "File already exists ('%s'). See the index's help on file name reuse." % filename)
        found = index_checks.problems(filename, data)
        if found:
            return self.refuse(400, "Invalid distribution file. " + found[0])
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, filename + ".part"), "wb") as out:
            out.write(data)
        os.rename(os.path.join(folder, filename + ".part"), os.path.join(folder, filename))
        self.answer(200, b"OK\n")


# The digests an upload may give of its file, each checked where given.
DIGESTS = {
    "md5_digest": lambda data: hashlib.md5(data, usedforsecurity=False).hexdigest(),
    "sha256_digest": lambda data: hashlib.sha256(data).hexdigest(),
    "blake2_256_digest": lambda data: hashlib.blake2b(data, digest_size=32).hexdigest(),
}


def form_problem(fields, filename, data):
    """Why the index refuses the upload's form fields for FILENAME holding
    DATA, or None: at least one digest, each one given that of DATA; a
    wheel's file name; "name" and "version" those of the file name."""
    given = [key for key in DIGESTS if fields.get(key)]
    if not given:
        return "Include at least one message digest."
    if any(fields[key].lower() != DIGESTS[key](data) for key in given):
        return "The digest supplied does not match a digest calculated from the uploaded file."
    match = index_checks.WHEEL_NAME.match(filename)
    if not match:
        return "Invalid distribution file. %s: not a wheel file name" % filename
    if index_checks.normalize(fields.get("name", "")) != index_checks.normalize(match["name"]):
        return "Start filename for project %r with %r." % (fields.get("name"), match["name"])
    if fields.get("version") != match["version"]:
        return "Version in filename should be %r not %r." % (fields.get("version"), match["version"])
    return None


def held_as(folder, filename, data):
    """Whether the index holds FILENAME already: "the same" where it holds
    the bytes DATA under that name, "another file" where it holds other
    bytes under that name or DATA under another name, None otherwise."""
    if not os.path.isdir(folder):
        return None
    for name in sorted(os.listdir(folder)):
        if name.endswith(".part"):
            continue
        with open(os.path.join(folder, name), "rb") as held:
            same_bytes = held.read() == data
        if name == filename:
            return "the same" if same_bytes else "another file"
        if same_bytes:
            return "another file"
    return None


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: index_server.py STORAGE PORT_FILE USER:PASSWORD")
    Index.storage, port_file, Index.credentials = sys.argv[1:]
    os.makedirs(Index.storage, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Index)
    with open(port_file + ".part", "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
