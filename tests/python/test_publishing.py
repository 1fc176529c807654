# SPDX-License-Identifier: MIT
"""The rules of tools/publishing.py that need no registry: which simple
index is asked for an upload address, and what is masked in messages."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import publishing  # noqa: E402


@pytest.mark.parametrize("upload, simple", [
    ("https://upload.pypi.org/legacy/", "https://pypi.org/simple/"),
    ("https://upload.pypi.org/legacy", "https://pypi.org/simple/"),
    ("https://test.pypi.org/legacy/", "https://test.pypi.org/simple/"),
    ("http://127.0.0.1:8080/legacy/", "http://127.0.0.1:8080/simple/"),
    ("https://user:secret@example.org/pypi/legacy/", "https://user:secret@example.org/pypi/simple/"),
])
def test_simple_index_of_the_upload_address(upload, simple):
    assert publishing.simple_index(upload) == simple


@pytest.mark.parametrize("upload", ["https://example.org/", "https://example.org/legacy/x/",
                                    "https://example.org/not-legacy/"])
def test_an_upload_address_without_legacy_is_refused(upload):
    with pytest.raises(publishing.Failure, match="cannot derive the simple index"):
        publishing.simple_index(upload)


@pytest.mark.parametrize("text, masked", [
    ("to https://user:pa55@example.org/legacy/ now", "to https://***@example.org/legacy/ now"),
    ("http://__token__:pypi-AgE@127.0.0.1:1/legacy/ and http://a:b@h/",
     "http://***@127.0.0.1:1/legacy/ and http://***@h/"),
    ("//registry.example/:_authToken=npm_abc123 end", "//registry.example/:_authToken=*** end"),
    ("the password is hunter2-twine", "the password is ***"),
    ("https://example.org/simple/ user@example.org", "https://example.org/simple/ user@example.org"),
])
def test_credentials_are_masked(text, masked, monkeypatch):
    monkeypatch.setattr(publishing, "SECRETS", ["hunter2-twine"])
    assert publishing.mask(text) == masked


@pytest.mark.parametrize("output, wanted", [
    # npm: from its first error line on, its stack lines left out.
    ("npm notice x\nnpm error code E403\nnpm error 403 Forbidden\n"
     "npm error     at process.processTicksAndRejections (node:internal/x:83:21) {\n",
     "npm error code E403 | npm error 403 Forbidden"),
    # twine crashed: the exception's own line, the last.
    ('Uploading x.whl\nTraceback (most recent call last):\n  File "t.py", line 1\n'
     "requests.exceptions.ConnectionError: refused\n", "requests.exceptions.ConnectionError: refused"),
    # skopeo: its fatal line, not the retries' warnings before it.
    ('time="t" level=warning msg="Failed, retrying in 1s ... (1/2). Error: writing blob"\n'
     'time="t" level=fatal msg="copying image: writing blob: connection refused"\n',
     'time="t" level=fatal msg="copying image: writing blob: connection refused"'),
    # No error line: the last lines.
    ("one\ntwo\n", "one | two"),
    ("", "no output"),
])
def test_a_clients_reason_is_its_error(output, wanted):
    assert publishing.reason(output) == wanted
