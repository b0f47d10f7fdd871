"""The worked examples of docs/delta-format.md hold for the built module."""

import pathlib
import re

import pytest
from cli_support import run

from quillmere_core.delta import diff, patch

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "delta-format.md"
BLOCK = re.compile(r"^```(diff|patch|checked)-example\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def _examples():
    if not DOC.exists():  # the tests run against an installed wheel, without the docs
        return []
    examples = []
    for kind, body in BLOCK.findall(DOC.read_text()):
        fields = {}
        for line in body.splitlines():
            key, _, value = line.partition(":")
            fields[key] = value.split("#")[0].strip()
        examples.append((kind, fields))
    return examples


EXAMPLES = _examples()


def test_the_document_has_examples_of_both_kinds():
    if not DOC.exists():
        pytest.skip("the documentation is not beside these tests")
    assert {kind for kind, _ in EXAMPLES} == {"diff", "patch", "checked"}
    assert len(EXAMPLES) > 20


@pytest.mark.parametrize("kind, fields", EXAMPLES, ids=[f"{kind}-{index}" for index, (kind, _) in enumerate(EXAMPLES)])
def test_example(kind, fields, tmp_path):
    old = bytes.fromhex(fields["old"])
    delta = bytes.fromhex(fields["delta"])
    if kind == "checked":  # what the tool writes, and the module's patch applies as it stands
        new = bytes.fromhex(fields["new"])
        (tmp_path / "old").write_bytes(old)
        (tmp_path / "new").write_bytes(new)
        assert run("diff", "--exact", "-q", "old", "new", cwd=tmp_path).stdout == delta
        assert bytes(patch(old, delta)) == new
    elif kind == "diff":
        new = bytes.fromhex(fields["new"])
        assert bytes(diff(old, new)) == delta
        assert bytes(patch(old, delta)) == new
    elif "error" in fields:
        with pytest.raises(ValueError) as caught:
            patch(old, delta)
        assert str(caught.value) == fields["error"]
    else:
        assert bytes(patch(old, delta)) == bytes.fromhex(fields["gives"])
