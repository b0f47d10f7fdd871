"""One version everywhere: the tool's --version, the package metadata and the README."""

import re
from importlib import metadata

from cli_support import REPO, run, tools_importable

import quillmere_core

tools_importable()
import quillmere_tools  # noqa: E402


def test_version_names_the_tool_and_the_module():
    result = run("--version")
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    version = metadata.version("quillmere_core")
    assert result.stdout.decode().splitlines() == [
        f"quillmere-core {quillmere_tools.__version__}",
        f"quillmere_core {version} (cbor {quillmere_core.cbor.__version__!r}, "
        f"delta {quillmere_core.delta.__version__!r})",
    ]


def test_the_package_the_tool_and_the_readme_agree():
    version = quillmere_tools.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", version)
    assert metadata.version("quillmere_core") == version
    readme = (REPO / "README.md").read_text()
    assert f"    quillmere-core {version}\n    quillmere_core {version} (cbor 'dev', delta 'dev')\n" in readme
