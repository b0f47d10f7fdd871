"""Checks that the includes of the product's sources draw a layered design.

A header and its source file form one unit. Two rules:
  - no unit includes a unit of a higher layer (LAYERS, bottom first);
  - no units include each other in a loop, at any layer.
Units that LAYERS does not name are checked for loops only.
Prints one line per fault and exits 1 when there is any; silent otherwise.
"""

import fnmatch
import pathlib
import re
import sys

FOLDERS = ("core", "cbor", "delta", "module")

# Bottom first; a unit may include units of its own layer or of lower ones.
LAYERS = [
    ("core", ["core/*"]),
    ("cbor codec", ["cbor/cbor_*", "cbor/cbor"]),
    ("byte buffer and delta format", ["delta/byte_buffer", "delta/delta_format"]),
    ("edit-script builder", ["delta/edit_script"]),
    ("effort monitor and mode table", ["delta/effort/*"]),
    ("search store, work stack, compare helpers, limits",
     ["delta/search/diagonal_store", "delta/search/search_tasks",
      "delta/search/search_compare", "delta/search/search_limits"]),
    ("kernel pass types", ["delta/search/kernels/search_pass_types"]),
    ("scalar visits", ["delta/search/kernels/search_pass_visits"]),
    ("kernels and their choice", ["delta/search/kernels/*"]),
    ("search context", ["delta/search/diff_search"]),
    ("search steps and fallback", ["delta/search/search_steps", "delta/search/search_fallback"]),
    ("search entries on the work stack", ["delta/search/search_run"]),
    ("parts of a search on several threads",
     ["delta/search/search_parts", "delta/search/part_recording", "delta/search/usable_cpus"]),
    ("search entry over two values", ["delta/search/search_ranges"]),
    ("fast matcher's table and writer", ["delta/fast/fast_table", "delta/fast/fast_writer"]),
    ("fast matcher's parse", ["delta/fast/fast_parse"]),
    ("patch, driver and public face", ["delta/delta_patch", "delta/diff_driver", "delta/delta"]),
    ("fast differ's entry", ["delta/fast/fast_diff"]),
    ("value encoder", ["cbor/value/*"]),
    ("binding layer", ["module/*"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(path):
    return str(pathlib.PurePosixPath(path).with_suffix(""))


def layer_of(unit):
    for rank, (_, patterns) in enumerate(LAYERS):
        if any(fnmatch.fnmatchcase(unit, pattern) for pattern in patterns):
            return rank
    return None


def include_graph(root):
    graph = {}
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            unit = unit_of(path.relative_to(root).as_posix())
            targets = graph.setdefault(unit, set())
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if (root / included).is_file() and unit_of(included) != unit:
                    targets.add(unit_of(included))
    return graph


def upward_includes(graph):
    faults = []
    for unit, targets in sorted(graph.items()):
        own = layer_of(unit)
        for target in sorted(targets):
            theirs = layer_of(target)
            if own is not None and theirs is not None and theirs > own:
                faults.append(f"{unit} ({LAYERS[own][0]}) includes the higher "
                              f"{target} ({LAYERS[theirs][0]})")
    return faults


def loops(graph):
    """Strongly connected components of more than one unit (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph.get(target, ())))))
                elif target in on_stack:
                    low[unit] = min(low[unit], index[target])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    found.append("includes loop through " + ", ".join(sorted(component)))
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    graph = include_graph(root)
    faults = upward_includes(graph) + loops(graph)
    for fault in faults:
        print(f"check_layers: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
