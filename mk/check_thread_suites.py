"""Checks that every C++ test of the diff's worker threads is in a Parallel* suite.

The ThreadSanitizer run (mk/tsan.mk) selects its tests by that suite prefix alone,
so a test that drives the workers under another suite name would escape it. A
test drives them when its body names one of WORKER_MARKS. Prints one line per
fault and exits 1 when there is any; silent otherwise.
"""

import pathlib
import re
import sys

SUITE_PREFIX = "Parallel"
# What a test body names to run searches on worker threads: the worker counts it
# compares, the thread settings that offer every part to the workers, the entries
# that take a worker count, and the thread layer's attaching.
WORKER_MARKS = re.compile(r"\b(WORKER_COUNTS|EVERY_PART|EVERY_BAND|THREAD_VARIANTS|\w+_on_threads"
                          r"|search_threads_\w+)\b")
# A test's head, and its body: up to the first closing brace at the start of a line.
TEST = re.compile(r"^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)(.*?)^\}", re.MULTILINE | re.DOTALL)


def stray_tests(source):
    """(suite, name) of each test in `source` that drives workers outside the prefix."""
    return [(suite, name) for suite, name, body in TEST.findall(source)
            if WORKER_MARKS.search(body) and not suite.startswith(SUITE_PREFIX)]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    faults = []
    for path in sorted((root / "tests" / "cpp").glob("*.cpp")):
        for suite, name in stray_tests(path.read_text(encoding="utf-8")):
            faults.append(f"{path.relative_to(root).as_posix()}: {suite}.{name} runs worker "
                          f"threads outside a {SUITE_PREFIX}* suite, so ThreadSanitizer skips it")
    for fault in faults:
        print(f"check_thread_suites: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
