"""The layer check on small fixture trees: what it must refuse, and a clean tree it must pass."""

import subprocess
import sys

import pytest
from cli_support import REPO

CHECK = REPO / "mk" / "check_layers.py"

# A clean tree: a core unit below the delta driver, which includes and calls it.
CLEAN = {
    "cmake/source_folders.txt": "core\ndelta\n",
    "README.md": (
        "# x\n\n## Layout\n\n- `core/`: low.\n- `delta/`: the driver.\n- `cmake/`: the folder list.\n"
    ),
    "core/low.h": "#pragma once\n\nint lowered(int value);\n",
    # A source file may declare its own functions ahead of their bodies.
    "core/low.cpp": (
        '#include "core/low.h"\n\nnamespace {\nint halved(int value);\n}\n\n'
        "int lowered(int value) {\n    return halved(value) - 1;\n}\n\n"
        "namespace {\nint halved(int value) {\n    return value / 2;\n}\n}\n"
    ),
    "delta/delta.h": "#pragma once\n\nint driven(int value);\n",
    "delta/delta.cpp": (
        '#include "delta/delta.h"\n\n#include "core/low.h"\n\n'
        "int driven(int value) {\n    return lowered(value);\n}\n"
    ),
}

CASES = {
    "a lower header declaring what a higher file defines": (
        {
            "core/low.h": (
                "#pragma once\n\nint lowered(int value);\nbool lifted(const char *name,\n            int size);\n"
            ),
            "delta/delta.cpp": (
                '#include "delta/delta.h"\n\n#include "core/low.h"\n\n'
                "int driven(int value) {\n    return lowered(value);\n}\n\n"
                "bool lifted(const char *name,\n            int size) {\n    return name != nullptr && size > 0;\n}\n"
            ),
        },
        [
            "check_layers: core/low (core) declares lifted, defined by the higher delta/delta "
            "(patch, driver and public face)"
        ],
    ),
    "a lower source file declaring what a higher file defines": (
        {
            "core/low.cpp": (
                '#include "core/low.h"\n\nint driven(int value);\n\n'
                "int lowered(int value) {\n    return driven(value) - 1;\n}\n"
            )
        },
        [
            "check_layers: core/low (core) declares driven, defined by the higher delta/delta "
            "(patch, driver and public face)"
        ],
    ),
    "a new folder outside the layers": (
        {"delta/stray/helper.cpp": '#include "core/low.h"\n\nint helped() {\n    return lowered(2);\n}\n'},
        [
            "check_layers: delta/stray/helper belongs to no layer",
            "check_layers: README.md Layout has no line for delta/stray/",
        ],
    ),
    "an include of a higher layer": (
        {
            "core/low.cpp": (
                '#include "core/low.h"\n#include "delta/delta.h"\n\n'
                "int lowered(int value) {\n    return value - 1;\n}\n"
            )
        },
        [
            "check_layers: core/low (core) includes the higher delta/delta (patch, driver and public face)",
            "check_layers: includes loop through core/low, delta/delta",
        ],
    ),
}


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, timeout=60)


def test_a_clean_tree_passes(tmp_path):
    write_tree(tmp_path, CLEAN)
    result = run_check(tmp_path)
    assert (result.returncode, result.stdout) == (0, "")


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_fault_fails_with_its_line(tmp_path, case):
    changes, expected = CASES[case]
    write_tree(tmp_path, {**CLEAN, **changes})
    result = run_check(tmp_path)
    assert result.returncode == 1
    assert result.stdout.splitlines() == expected
