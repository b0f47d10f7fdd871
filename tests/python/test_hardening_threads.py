"""Results made on one thread and dropped on another, by waves of short-lived threads:
the engine's blocks outlive the thread that allocated them (a PythonOutBuf keeps its
buffer) and are freed by threads that never made them. Every result must still be right."""

import queue
import random
import threading

from quillmere_core import cbor, delta

FLOATS = bytes.fromhex("9ff93e00fb3fb999999999999a40ff")  # dumps([1.5, 0.1, b""])


def test_results_cross_threads_and_outlive_them():
    handoff = queue.Queue()
    failures = []

    def work(seed):
        rng = random.Random(seed)
        try:
            for _ in range(60):
                old = rng.randbytes(rng.randrange(0, 2000))
                new = bytearray(old)
                for _ in range(rng.randrange(0, 20)):
                    if new:
                        new[rng.randrange(len(new))] = rng.randrange(256)
                new = bytes(new) + rng.randbytes(rng.randrange(0, 50))
                made = delta.diff(old, new)
                handoff.put((old, new, made, delta.patch(old, bytes(made))))
                old, new, made_delta, patched = handoff.get()  # another thread's, as often as not
                if bytes(delta.patch(old, bytes(made_delta))) != new or bytes(patched) != new:
                    failures.append("wrong patch")
                if cbor.dumps([1.5, 0.1, b""]) != FLOATS:
                    failures.append("wrong floats")
        except BaseException as error:
            failures.append(repr(error))

    for wave in range(8):
        threads = [threading.Thread(target=work, args=(wave * 10 + i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    # What is left was made by threads that have all ended.
    while not handoff.empty():
        old, new, made_delta, patched = handoff.get()
        if bytes(patched) != new or bytes(delta.patch(old, bytes(made_delta))) != new:
            failures.append("wrong patch after the threads ended")
    assert failures == []
