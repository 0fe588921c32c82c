"""The Dask backend: lazy rules and integrals, on dask's default scheduler and
on a real two-process cluster on loopback."""

import math
import pickle

import numpy as np
import pytest

import kavrel

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import cloudpickle  # noqa: E402  (comes with distributed)

import kavrel.dask as kd  # noqa: E402


@pytest.fixture(scope="module")
def cluster_client():
    """Two worker processes of one thread each, OpenMP on one thread, loopback only."""
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, env={"OMP_NUM_THREADS": "1"},
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def stacked(x):
    return np.stack([np.cos(40 * x), x**3 - x, np.exp(1j * x)])


RULES = [  # n, a, b, chunks
    (1, -1.0, 1.0, 1),
    (101, 0.0, 3.0, 10),  # a block across the middle of an odd order
    (1000, 2.0, -5.0, (1, 499, 500)),
    (10**5, -1.0, 1.0, 7777),
]


@pytest.mark.parametrize("n, a, b, chunks", RULES)
def test_rule_blocks_have_the_bits_of_gauss_legendre(n, a, b, chunks):
    x, w = kd.gauss_legendre(n, a, b, chunks=chunks)
    ex, ew = kavrel.gauss_legendre(n, a, b)
    assert x.shape == w.shape == (n,) and x.dtype == w.dtype == np.float64
    gx, gw = dask.compute(x, w)
    assert gx.tobytes() == ex.tobytes()
    assert gw.tobytes() == ew.tobytes()


INTEGRALS = [  # f, a, b, n, chunks
    (np.cos, -1.0, 1.0, 10**5, 10**4),
    (np.cos, -1.0, 1.0, 10**5, (1, 2, 99997)),
    (np.exp, 0.0, 1.0, 10, (5, 0, 5)),  # an empty block adds nothing
    (stacked, 0.0, 2.0, 30001, 4000),
    (lambda x: 1.0 / (1.0 + x * x), 5.0, -3.0, 12345, 1000),
]


@pytest.mark.parametrize("f, a, b, n, chunks", INTEGRALS)
def test_integral_has_the_bits_of_integrate_on_the_default_scheduler(f, a, b, n, chunks):
    expected = kavrel.integrate(f, a, b, n)
    got = kd.integrate(f, a, b, n, chunks=chunks).compute()
    assert np.asarray(got).tobytes() == np.asarray(expected).tobytes()


@pytest.mark.parametrize("f, a, b, n, chunks", INTEGRALS)
def test_integral_has_the_bits_of_integrate_on_a_cluster(cluster_client, f, a, b, n, chunks):
    expected = kavrel.integrate(f, a, b, n)
    got = cluster_client.compute(kd.integrate(f, a, b, n, chunks=chunks, chunk=3000)).result()
    assert np.asarray(got).tobytes() == np.asarray(expected).tobytes()


def test_complex_integrals_keep_each_part_when_the_other_is_not_finite():
    def f(x):
        return np.stack([np.where(x > 0.5, complex(1, np.inf), 1 + 0j), np.where(x < 0, complex(np.nan, 3), 1j)])

    got = kd.integrate(f, -1.0, 1.0, 1001, chunks=100).compute()
    re = kavrel.integrate(lambda x: f(x).real, -1.0, 1.0, 1001)
    im = kavrel.integrate(lambda x: f(x).imag, -1.0, 1.0, 1001)
    assert repr(got.tolist()) == repr([complex(r, i) for r, i in zip(re, im)])
    assert got[0] == complex(re[0], math.inf) and math.isnan(got[1].real) and got[1].imag == im[1]


def test_a_merge_refuses_partial_sums_that_were_never_initialised():
    from kavrel._native import ExactSums

    with pytest.raises(TypeError, match="never initialised"):
        kd._merge((ExactSums.__new__(ExactSums), ((), False)), (ExactSums(1), ((), False)))


def test_rule_on_a_cluster(cluster_client):
    x, w = kd.gauss_legendre(200_001, 0.0, 1.0, chunks=30_000)
    gx, gw = cluster_client.compute([x, w], sync=True)
    ex, ew = kavrel.gauss_legendre(200_001, 0.0, 1.0)
    assert gx.tobytes() == ex.tobytes() and gw.tobytes() == ew.tobytes()


def test_cancelling_partial_sums_are_exact_on_a_cluster(cluster_client):
    # Huge terms of both signs that cancel exactly between blocks: only exact
    # partial sums keep the small remainder.
    def f(x):
        return np.where(x < 0, 1e300, -1e300) + np.sin(x)

    lazy = kd.integrate(f, -1.0, 1.0, 1000, chunks=100)
    assert cluster_client.compute(lazy).result() == kavrel.integrate(f, -1.0, 1.0, 1000)
    assert abs(kavrel.integrate(f, -1.0, 1.0, 1000)) < 1e-15  # odd: the exact sum is 0


@pytest.mark.parametrize("n", [10**12, 2**62])
def test_graph_holds_numbers_not_nodes(n):
    x, w = kd.gauss_legendre(n, chunks=n // 1000)
    assert x.numblocks[0] in (1000, 1001)
    graph = dict(x.__dask_graph__())
    assert len(pickle.dumps(graph)) < 200 * len(graph)  # a few numbers per task
    lazy = kd.integrate(np.cos, -1.0, 1.0, n, chunks=n // 1000)
    assert len(cloudpickle.dumps(dict(lazy.__dask_graph__()))) < 200_000


@pytest.mark.parametrize("call, error, message", [
    (lambda: kd.gauss_legendre(-1), ValueError, "non-negative"),
    (lambda: kd.gauss_legendre(10, chunks=0), ValueError, "positive"),
    (lambda: kd.gauss_legendre(10, chunks=(3, 3)), ValueError, "do not split"),
    (lambda: kd.gauss_legendre(10, chunks=True), ValueError, "chunks"),
    (lambda: kd.gauss_legendre(10, chunks=0.0), ValueError, "positive"),
    (lambda: kd.gauss_legendre(10, chunks=float("nan")), ValueError, "positive"),
    (lambda: kd.gauss_legendre(10, chunks=(5, -1, 6)), ValueError, "negative"),
    (lambda: kd.integrate(np.cos, 0.0, 1.0, 10, chunks=(-5, 15)), ValueError, "negative"),
    (lambda: kd.gauss_legendre(2**62 + 1), ValueError, "too large for a Dask array"),
    (lambda: kd.gauss_legendre(10, 1.0, 1.0), ValueError, "empty"),
    (lambda: kd.integrate(np.cos, 0.0, 1.0, 0), ValueError, "at least 1"),
    (lambda: kd.integrate("cos", 0.0, 1.0, 5), TypeError, "callable"),
    (lambda: kd.integrate(np.cos, 0.0, 1.0, 5, chunk=0), ValueError, "positive"),
    (lambda: kd.integrate(np.cos, 0.0, 1.0, 2.5), TypeError, "integer"),
])
def test_bad_arguments_fail_before_any_work(call, error, message):
    with pytest.raises(error, match=message) as raised:
        call()
    assert "\n" not in str(raised.value)


def test_an_integrand_that_changes_shape_between_blocks_is_an_error():
    def f(x):  # a pair of integrands where the nodes reach 0.5, one elsewhere
        return np.stack([x, x]) if np.max(np.abs(x)) > 0.5 else x

    with pytest.raises(ValueError, match="different kinds|unlike before"):
        kd.integrate(f, -1.0, 1.0, 100, chunks=10).compute()


def test_oscillatory_integral_agrees_with_its_closed_form():
    n, omega = 10**6, 1e5
    value = kd.integrate(lambda x: np.cos(omega * x), -1.0, 1.0, n, chunks=250_000).compute()
    # cos(omega x) itself is off by about omega * ulp(x) at each node.
    assert abs(value - 2 * math.sin(omega) / omega) < 1e-13
