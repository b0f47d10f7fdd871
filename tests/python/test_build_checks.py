"""The build's own checks fail where they should: the README's Layout section against
the folders and the layers, and the ThreadSanitizer run's suite prefix."""

import importlib.util
import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def _script(name):
    path = REPO / "mk" / f"{name}.py"
    if not path.is_file():
        pytest.skip("the sources' mk/ folder is not here")
    location = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


GOOD_LAYOUT = ["core", "cbor", "module", "cmake", "docs"]


@pytest.mark.parametrize(
    "layout, fault",
    [
        (GOOD_LAYOUT, None),
        (["core", "cbor", "module", "cmake"], "no line for docs/"),
        (["core", "module", "cmake", "docs"], "no line for cbor/"),
        ([*GOOD_LAYOUT, "gone"], "gone/, which is not a folder"),
        ([*GOOD_LAYOUT, "docs"], "docs/ twice"),
        (["core", "module", "cbor", "cmake", "docs"], "lists cbor/ (cbor codec) after the higher module/"),
        (None, "no Layout section"),
    ],
)
def test_readme_layout_is_checked_against_folders_and_layers(tmp_path, layout, fault):
    check_layers = _script("check_layers")
    (tmp_path / "cmake").mkdir()
    (tmp_path / "cmake" / "source_folders.txt").write_text("# sources\ncore\ncbor\nmodule\n")
    for unit in ("core/memory.h", "cbor/cbor_head.h", "module/module.cpp"):
        (tmp_path / unit).parent.mkdir(exist_ok=True)
        (tmp_path / unit).write_text("")
    (tmp_path / "docs").mkdir()
    (tmp_path / "build").mkdir()  # generated, as .gitignore says: needs no line
    (tmp_path / ".gitignore").write_text("/build/\n")
    readme = "# x\n\n"
    if layout is not None:
        readme += "## Layout\n\n" + "".join(f"- `{folder}/`: what it holds.\n" for folder in layout)
    (tmp_path / "README.md").write_text(readme + "\n## Next\n\n- `elsewhere/`: not the layout.\n")

    faults = check_layers.readme_layout_faults(tmp_path, check_layers.include_graph(tmp_path))
    if fault is None:
        assert faults == []
    else:
        assert len(faults) == 1 and fault in faults[0], faults


def test_threaded_tests_outside_the_tsan_prefix_are_found():
    check = _script("check_thread_suites")
    source = """
TEST_P(ParallelSearch, Fine) {
    settings.threads = EVERY_PART;
}

TEST(SearchSteps, NoWorkers) {
    run_alone();
}

TEST_P(SearchReference, SameReportsOnThreads) {
    const int32_t workers = WORKER_COUNTS[0];
}

TEST(DiffDriver, ThroughTheEntry) {
    delta_diff_on_threads(&a, &b, 3);
}
"""
    assert check.stray_tests(source) == [("SearchReference", "SameReportsOnThreads"),
                                         ("DiffDriver", "ThroughTheEntry")]
