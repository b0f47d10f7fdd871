"""`bench`: the module against peer libraries (the bench subpackage does the work)."""

from quillmere_tools.commands.arguments import argument

NAME = "bench"
HELP = "compare speed, memory and delta size with peer libraries"
DESCRIPTION = (
    "Compare cbor.dumps with msgpack and cbor2; cbor.loads with msgpack, cbor2 and marshal; "
    "and delta.diff (beside delta.diff_fast, the fast differ) and delta.patch with bsdiff4, the "
    "xdelta3 command (with and without its secondary compression), the zstd command "
    "(--patch-from) and difflib, on deterministic datasets. Writes a Markdown table and one PNG "
    "chart per family. Needs the 'bench' extra: pip install 'quillmere_core[bench]', and the "
    "xdelta3 and zstd commands."
)
ARGUMENTS = [
    argument("--quick", action="store_true", help="fewer repetitions and no 16 MiB dataset"),
    argument(
        "--out",
        metavar="DIR",
        default=None,
        help="where to write results.md and the plots (default: bench/results if ./bench "
        "exists, else ./quillmere-bench)",
    ),
    argument(
        "--write-datasets",
        metavar="DIR",
        default=None,
        help="only write the diff datasets as DIR/NAME.old and DIR/NAME.new (with the 64 MiB "
        "pairs unless --quick), for the C++ programs in bench/",
    ),
]


def run(args):
    from quillmere_tools.bench import bench

    bench.run(quick=args.quick, out=args.out, datasets_dir=args.write_datasets)
