"""The package's long calls release the interpreter lock while they compute, so
that other Python threads (a Dask worker's event loop, its heartbeats) go on;
the same calls made from any thread give the same bits, and an object shared
by threads stays exact.  Ctrl-C still stops them: see test_signals.py."""

import threading
import time

import numpy as np
import pytest

import kavrel
from kavrel import _native

W, _ = kavrel.rule_slice(10**12, 0, 2 * 10**6)
Y = np.cos(W)[None, :]
TEXT_VALUES = np.linspace(-1.0, 1.0, 2 * 10**6)

# Each long enough, even on a fast machine, that a ticker sleeping 1 ms at a
# time gets many chances to run during it.
LONG_CALLS = {
    "rule_slice": lambda: kavrel.rule_slice(10**12, 10**11, 10**11 + 3 * 10**7),
    "gauss_legendre": lambda: kavrel.gauss_legendre(3 * 10**7, 0.0, 2.0),
    "ExactSums.add": lambda: _native.ExactSums(20).add(W, np.broadcast_to(Y, (20, Y.shape[1]))),
    "format_list": lambda: _native.format_list(TEXT_VALUES, ","),
    "format_rows": lambda: _native.format_rows(TEXT_VALUES, TEXT_VALUES, 0, " "),
}


def ticks_during(call):
    """The times at which a ticker thread ran while call() ran on this thread,
    as fractions of the call's length."""
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    while not ticks:
        time.sleep(0.001)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    done.set()
    ticker.join()
    return [(t - start) / (end - start) for t in ticks if start < t < end]


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS)
def test_other_threads_run_while_a_long_call_computes(call):
    # A call that held the lock would let the ticker run only at its edges,
    # before the lock is taken and after it is given back; its middle half
    # would see no tick at all.
    inside = ticks_during(call)
    assert sum(0.25 < t < 0.75 for t in inside) >= 2, inside


def test_calls_from_other_threads_give_the_same_bits():
    # Only the main thread runs signal handlers: elsewhere the computation is
    # not polled for them, and must come out the same.
    def compute():
        x, w = kavrel.rule_slice(10**12, 10**11, 10**11 + 10**6)
        sums = _native.ExactSums(1)
        sums.add(w, np.cos(x)[None, :])
        return x.tobytes(), w.tobytes(), sums.values().tobytes(), _native.format_list(x[:1000], ",")

    here = compute()
    results = []
    threads = [threading.Thread(target=lambda: results.append(compute())) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [here] * 3


def test_exact_sums_shared_by_threads_stay_exact():
    # Threads that add to, merge into and read one set of sums take turns; the
    # sum is exact, so any order of their turns gives the same bits.
    rng = np.random.default_rng(5)
    w = rng.uniform(0.5, 2.0, 10**5) * np.exp2(rng.integers(-60, 60, 10**5))
    y = np.stack([rng.uniform(-1.0, 1.0, 10**5), np.full(10**5, 3.0)])
    part = _native.ExactSums(2)
    part.add(w, y)
    expected = _native.ExactSums(2)
    for _ in range(8):
        expected.add(w, y)
        expected.merge(part)

    shared = _native.ExactSums(2)

    def work():
        for _ in range(2):
            shared.add(w, y)
            shared.merge(part)
            shared.values()

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert shared.values().tobytes() == expected.values().tobytes()
    assert shared.__getstate__() == expected.__getstate__()
