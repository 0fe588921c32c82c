"""The same bits whatever the number of OpenMP threads."""

import hashlib
import os

import pytest

import _kavrel

ORDERS = {
    "roots_legendre": [1, 2, 77, 100, 101, 150, 1001, 4096, 100_003, 524_288, 999_999, 1_000_000],
    "roots_legendre_brute": [1, 2, 3, 13, 23, 100, 201, 1001, 3000],
}
CASES = [(name, n) for name, orders in ORDERS.items() for n in orders]


@pytest.fixture(scope="module")
def thread_runs(digests_under_threads):
    return {(name, t): digests_under_threads(name, orders, t)
            for name, orders in ORDERS.items() for t in (1, 2, 3)}


@pytest.mark.parametrize("name", ORDERS)
def test_thread_count_took_effect(thread_runs, name):
    assert thread_runs[name, 1][1] < thread_runs[name, 2][1] < thread_runs[name, 3][1]


@pytest.mark.parametrize("name, n", CASES)
def test_same_bits_for_any_thread_count(thread_runs, name, n):
    x, w = getattr(_kavrel, name)(n)
    here = [hashlib.sha256(x.tobytes()).hexdigest(), hashlib.sha256(w.tobytes()).hexdigest()]
    for threads in (1, 2, 3):
        assert thread_runs[name, threads][0][n] == here, threads


def test_a_huge_thread_count_is_capped_at_a_few_threads_per_cpu(digests_under_threads):
    # OMP_NUM_THREADS=99999999 would start every thread the system allows, and
    # take seconds and gigabytes; regions keep to four threads per usable CPU.
    orders = [1001, 100_003, 1_000_000]
    digests, threads = digests_under_threads("roots_legendre", orders, 99999999)
    assert threads <= 4 * len(os.sched_getaffinity(0))
    reference, _ = digests_under_threads("roots_legendre", orders, 1)
    assert digests == reference
