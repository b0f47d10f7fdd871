"""Checks that the product's sources draw a layered design.

A header and its source file form one unit. The rules:
  - every unit belongs to a layer (LAYERS, bottom first);
  - no unit includes a unit of a higher layer;
  - no function declared in a unit, in its header or in its source file, is
    defined by a unit of a higher layer (the lower unit would call up through
    its own declaration);
  - no units include each other in a loop, at any layer.
And the README's Layout section has one line per folder (readme_layout_faults).
Prints one line per fault and exits 1 when there is any; silent otherwise.
"""

import fnmatch
import pathlib
import re
import sys


def source_folders(root):
    """The folders of the C++ sources, as cmake/source_folders.txt lists them once."""
    lines = (root / "cmake" / "source_folders.txt").read_text(encoding="utf-8").splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


# Bottom first; a unit may include units of its own layer or of lower ones.
LAYERS = [
    ("core", ["core/*"]),
    ("cbor codec", ["cbor/cbor_*", "cbor/cbor"]),
    ("byte buffer and delta format", ["delta/byte_buffer", "delta/delta_format"]),
    ("delta items and forms, equal runs", ["delta/delta_items", "delta/equal_runs"]),
    ("fast matcher's table and writer", ["delta/fast/fast_table", "delta/fast/fast_writer"]),
    ("fast matcher's parse", ["delta/fast/fast_parse"]),
    ("fast differ's entry", ["delta/fast/fast_diff"]),
    ("edit-script builder", ["delta/edit_script"]),
    ("limits of a diff", ["delta/search/search_limits"]),
    ("effort monitor and mode table", ["delta/effort/*"]),
    ("settings of a diff", ["delta/search/search_settings", "delta/search/threads/thread_settings"]),
    ("search store, work stack, compare helpers",
     ["delta/search/diagonal_store", "delta/search/search_tasks", "delta/search/search_compare"]),
    ("kernel pass types", ["delta/search/kernels/search_pass_types"]),
    ("scalar visits", ["delta/search/kernels/search_pass_visits"]),
    ("kernels and their choice", ["delta/search/kernels/*"]),
    ("search context", ["delta/search/diff_search"]),
    ("search steps and fallback",
     ["delta/search/search_steps", "delta/search/search_fallback", "delta/search/snake_record",
      "delta/search/middle_snake_loop"]),
    ("bit-parallel region engine", ["delta/search/bit_parallel/*"]),
    ("search entries on the work stack", ["delta/search/search_run"]),
    ("parts of a search on several threads", ["delta/search/threads/*"]),
    ("search entry over two values", ["delta/search/search_ranges"]),
    ("patch, driver and public face",
     ["delta/delta_walk", "delta/delta_patch", "delta/diff_driver", "delta/delta"]),
    ("codec binding: dumps, loads, _diagnose", ["cbor/binding/*"]),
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
    for folder in source_folders(root):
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


# A function declared or defined at the start of a line (not indented, so not a
# member): return type words, the name, the parameters, then ";" or "{".
FUNCTION = re.compile(r"^(?!return\b|typedef\b|using\b|friend\b)(?:[A-Za-z_][\w:<>]*[\s*&]+)+"
                      r"([A-Za-z_]\w*)\s*\(([^;{}()]|\([^;{}()]*\))*\)\s*(?:const\s*)?(;|\{)",
                      re.MULTILINE)


def source_files(root):
    for folder in source_folders(root):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield unit_of(path.relative_to(root).as_posix()), path


def declarations_and_definitions(root):
    """Functions each unit declares without a body (in its header or its source file),
    and the units defining each name."""
    declared, defined = {}, {}
    for unit, path in source_files(root):
        for match in FUNCTION.finditer(path.read_text(encoding="utf-8")):
            name, end = match.group(1), match.group(3)
            if end == "{":
                defined.setdefault(name, set()).add(unit)
            else:
                declared.setdefault(unit, set()).add(name)
    return declared, defined


def definitions_elsewhere(root):
    """(declaring unit, name, defining unit) for every function a unit declares and another defines."""
    declared, defined = declarations_and_definitions(root)
    return [(unit, name, definer)
            for unit, names in sorted(declared.items())
            for name in sorted(names)
            if unit not in defined.get(name, ())
            for definer in sorted(defined.get(name, ()))]


def upward_definitions(crossings):
    faults = []
    for unit, name, definer in crossings:
        own, theirs = layer_of(unit), layer_of(definer)
        if own is not None and theirs is not None and theirs > own:
            faults.append(f"{unit} ({LAYERS[own][0]}) declares {name}, defined by the higher "
                          f"{definer} ({LAYERS[theirs][0]})")
    return faults


def unnamed_units(graph):
    return [f"{unit} belongs to no layer" for unit in sorted(graph) if layer_of(unit) is None]


LAYOUT_LINE = re.compile(r"^- `([^`]+)/`: \S", re.MULTILINE)


def readme_layout(root):
    """The folders that the README's Layout section names, in its order."""
    text = (root / "README.md").read_text(encoding="utf-8")
    start = text.find("\n## Layout\n")
    if start < 0:
        return None
    end = text.find("\n## ", start + 1)
    return LAYOUT_LINE.findall(text[start:end if end >= 0 else len(text)])


def folders_to_describe(root):
    """Every folder that holds the product's C++ sources, and every top-level folder
    but the hidden ones and those .gitignore names as generated ("/build/")."""
    ignored = set()
    gitignore = root / ".gitignore"
    if gitignore.is_file():
        ignored = {line.strip("/") for line in gitignore.read_text(encoding="utf-8").split()
                   if line.startswith("/") and line.endswith("/")}
    wanted = {path.name for path in root.iterdir()
              if path.is_dir() and not path.name.startswith(".") and path.name not in ignored}
    for folder in source_folders(root):
        for path in (root / folder).rglob("*"):
            if path.suffix in (".h", ".cpp"):
                wanted.add(path.parent.relative_to(root).as_posix())
    return wanted


def readme_layout_faults(root, graph):
    """The README's Layout section: one line per folder (folders_to_describe), none
    for a folder that is not there, and the source folders in the order of LAYERS,
    each ranked by the lowest layer among its units."""
    listed = readme_layout(root)
    if listed is None:
        return ["README.md has no Layout section"]
    faults = [f"README.md Layout names {folder}/ twice" for folder in sorted(set(listed))
              if listed.count(folder) > 1]
    faults += [f"README.md Layout names {folder}/, which is not a folder"
               for folder in listed if not (root / folder).is_dir()]
    faults += [f"README.md Layout has no line for {folder}/"
               for folder in sorted(folders_to_describe(root) - set(listed))]
    lowest = {}
    for unit in graph:
        rank = layer_of(unit)
        folder = unit.rsplit("/", 1)[0]
        if rank is not None and folder in listed:
            lowest[folder] = min(rank, lowest.get(folder, rank))
    ordered = [folder for folder in listed if folder in lowest]
    for before, after in zip(ordered, ordered[1:]):
        if lowest[after] < lowest[before]:
            faults.append(f"README.md Layout lists {after}/ ({LAYERS[lowest[after]][0]}) after "
                          f"the higher {before}/ ({LAYERS[lowest[before]][0]})")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    graph = include_graph(root)
    crossings = definitions_elsewhere(root)
    faults = (unnamed_units(graph) + upward_includes(graph) + upward_definitions(crossings)
              + loops(graph) + readme_layout_faults(root, graph))
    for fault in faults:
        print(f"check_layers: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
