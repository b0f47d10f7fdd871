"""Writes the demo's sample files; run it again to get exactly the same bytes.

handbook-v1.md and handbook-v2.md are two releases of an operations handbook (the second
reworded in places, with sections added, removed and renumbered); inventory.json is a
product inventory with every JSON type. The text comes from the bench harness's
generator, imported from the installed tool: `make samples` runs this script with the
interpreter of .venv, where `make demo` installed it.
"""

import json
import pathlib

from quillmere_tools.bench import textgen

HERE = pathlib.Path(__file__).resolve().parent


def main():
    first = textgen.document(seed=4, size=160_000)
    second = textgen.revise(first, seed=5)
    (HERE / "handbook-v1.md").write_text(first, encoding="ascii", newline="\n")
    (HERE / "handbook-v2.md").write_text(second, encoding="ascii", newline="\n")
    inventory = json.dumps(textgen.inventory(seed=7, count=400), indent=1) + "\n"
    (HERE / "inventory.json").write_text(inventory, encoding="ascii", newline="\n")


if __name__ == "__main__":
    main()
