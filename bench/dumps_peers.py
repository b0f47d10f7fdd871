"""cbor.dumps against msgpack.packb and cbor2.dumps, and against another build of the
module, on one pinned CPU.

    python bench/dumps_peers.py [--cpu N] [--rounds R] [--calls C] [--other DIR]

Each round runs one child process per build (this one, and the module found in DIR
with --other), alternating, so that both see the same machine. A child times every
payload with every tool: the median of C calls after one warm-up call. The table
gives, per payload and tool, the smallest median over the rounds, and the ratios of
the peers and of the other build to ours. Needs msgpack and cbor2.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _floats(seed, draw, count=100_000):
    rng = random.Random(seed)
    return [draw(rng) for _ in range(count)]


def _mixed_float(rng):
    # Every width: halves (small multiples of 1/8), singles (float32 values), doubles.
    kind = rng.randrange(3)
    if kind == 0:
        return rng.randrange(-8000, 8000) / 8
    if kind == 1:
        return float(rng.randrange(-(1 << 24), 1 << 24)) * 2.0**-10
    return rng.uniform(-1e6, 1e6)


def _record(rng, i):
    return {"id": i, "name": f"user{rng.randrange(10**6)}", "score": rng.random(), "active": rng.random() < 0.5,
            "tags": ["a", "bb", "ccc"][: rng.randrange(4)]}


def payloads():
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))
    from quillmere_tools.bench import datasets

    rng = random.Random(5)
    return {
        "floats": datasets.cbor_payload("floats"),
        "floats (mixed widths)": _floats(97, _mixed_float),
        "ints": datasets.cbor_payload("ints"),
        "short strings": [f"s{rng.randrange(10**6)}" for _ in range(100_000)],
        "10,000 records": [_record(rng, i) for i in range(10_000)],
        "JSON-like document": datasets.cbor_payload("document"),
    }


def _median_seconds(call, calls):
    call()
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def child(calls, peers):
    from quillmere_core import cbor

    tools = {"dumps": lambda value: cbor.dumps(value, indefinite=False)}
    if peers:
        import cbor2
        import msgpack

        tools["msgpack"] = msgpack.packb
        tools["cbor2"] = cbor2.dumps
    results = {}
    for name, value in payloads().items():
        for tool, dump in tools.items():
            results[f"{name}|{tool}"] = _median_seconds(lambda: dump(value), calls)
    print(json.dumps(results))


def run_child(cpu, calls, module_dir, peers):
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = os.path.abspath(module_dir)
    command = ["taskset", "-c", str(cpu), sys.executable, __file__, "--child", "--calls", str(calls)]
    if peers:
        command.append("--peers")
    output = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpu", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=41)
    parser.add_argument("--other", help="directory holding another build of quillmere_core")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--peers", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.calls, args.peers)
        return
    best = {}
    for round_number in range(args.rounds):
        # Both children do the same work (the peers too), and take turns going first.
        runs = [("ours", None)] + ([("other", args.other)] if args.other else [])
        if round_number % 2 == 1:
            runs.reverse()
        for label, module_dir in runs:
            for key, seconds in run_child(args.cpu, args.calls, module_dir, True).items():
                name, tool = key.split("|")
                if label == "other":
                    if tool != "dumps":
                        continue
                    tool = "other build"
                slot = (name, tool)
                best[slot] = min(best.get(slot, seconds), seconds)
    names = list(dict.fromkeys(name for name, _ in best))
    tools = list(dict.fromkeys(tool for _, tool in best))
    print("| payload | " + " | ".join(tools) + " |")
    print("|---" * (len(tools) + 1) + "|")
    for name in names:
        ours = best[(name, "dumps")]
        cells = [f"{ours * 1000:.2f} ms"]
        for tool in tools[1:]:
            seconds = best[(name, tool)]
            cells.append(f"{seconds * 1000:.2f} ms ({seconds / ours:.2f}x ours)")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
