"""Ctrl-C stops long work promptly, releases its memory and leaves the library
usable.  Each case runs in a child interpreter that gets SIGINT in the middle of
a long call."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux /proc")

CHILD = r"""
import gc, hashlib, json, math, os, sys, threading, time
import numpy as np
import _kavrel, kavrel

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

def digest():
    parts = [*kavrel.roots_legendre(1001), *_kavrel.roots_legendre(1001), *kavrel.rule_slice(10**9, 7, 99)]
    return hashlib.sha256(b"".join(a.tobytes() for a in parts)).hexdigest()

CALLS = {
    "roots_legendre": lambda: kavrel.roots_legendre(6 * 10**8),
    "_kavrel.roots_legendre": lambda: _kavrel.roots_legendre(6 * 10**8),
    "gauss_legendre": lambda: kavrel.gauss_legendre(6 * 10**8, 0.0, 2.0),
    "gauss_legendre_angles": lambda: kavrel.gauss_legendre_angles(6 * 10**8),
    "rule_slice": lambda: kavrel.rule_slice(10**15, 10**14, 10**14 + 6 * 10**8),
    "rule_slice, another thread busy": lambda: (busy(), kavrel.rule_slice(10**15, 10**14, 10**14 + 6 * 10**8)),
    "integrate, streamed": lambda: kavrel.integrate(np.cos, -1.0, 1.0, 10**11),
    "integrate, whole rule": lambda: kavrel.integrate(np.cos, -1.0, 1.0, 6 * 10**8, chunk=6 * 10**8),
    "quad, a ufunc": lambda: kavrel.quad(np.sin, 0.0, 1e9),
    "quad, vectorised": lambda: kavrel.quad(lambda x: np.cos(1e9 * x), 0.0, 1.0, atol=1e-12),
    "quad, point by point": lambda: kavrel.quad(lambda x: math.cos(1e8 * x), 0.0, 1.0, atol=1e-12),
    "roots_legendre_brute": lambda: kavrel.roots_legendre_brute(400_000),
    "_kavrel.roots_legendre_brute": lambda: _kavrel.roots_legendre_brute(400_000),
}

def busy():
    # A thread that wants the interpreter lock all the time: the computation,
    # which released it, must still get it back to run the handler.
    def spin():
        while True:
            sum(range(1000))
    threading.Thread(target=spin, daemon=True).start()

expected = digest()
gc.collect()
before = resident()
print("ready", flush=True)
try:
    CALLS[sys.argv[1]]()
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
stopped = time.time()
gc.collect()
print(json.dumps({"outcome": outcome, "stopped": stopped, "grown": resident() - before,
                  "same_bits": digest() == expected}))
"""

CASES = ["roots_legendre", "_kavrel.roots_legendre", "gauss_legendre", "gauss_legendre_angles", "rule_slice",
         "rule_slice, another thread busy",
         "integrate, streamed", "integrate, whole rule", "quad, a ufunc", "quad, vectorised", "quad, point by point",
         "roots_legendre_brute", "_kavrel.roots_legendre_brute"]


@pytest.mark.parametrize("call", CASES)
def test_ctrl_c_stops_a_long_call_within_half_a_second(call):
    env = dict(os.environ, OMP_NUM_THREADS="2", OPENBLAS_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD, call], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(1.5)
        assert child.poll() is None, "the call ended before the signal"
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 0, err
    report = json.loads(out.splitlines()[-1])
    assert report["outcome"] == "KeyboardInterrupt"
    assert report["stopped"] - sent < 0.5
    assert report["grown"] < 64 * 2**20  # the rule's gigabytes are given back
    assert report["same_bits"]
