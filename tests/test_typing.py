"""The installed package type-checks for its users: stubs found, annotations right."""

import subprocess
import sys

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

USER_CODE = '''
import numpy as np
import numpy.typing as npt

import kavrel

x: npt.NDArray[np.float64]
w: npt.NDArray[np.float64]
x, w = kavrel.roots_legendre(5)
x, w = kavrel.roots_legendre_brute(5)
x, w = kavrel.gauss_legendre(5, 0.0, 2.0)
pair: kavrel.QuadPair = kavrel.GLPair(10, 3)
angle: float = pair.theta + pair.weight + pair.x()
estimate: float = kavrel.integrate(np.exp, 0.0, 1.0, 8)
estimate, error = kavrel.quad(np.exp, 0.0, 1.0, rtol=1e-10)
estimate, error, info = kavrel.quad(np.exp, 0.0, 1.0, full_output=True)
converged: bool = info.converged
version: str = kavrel.__version__
x, w = kavrel.rule_slice(10**12, 5, 10)
x, w = kavrel.gauss_legendre_angles(5)
v: npt.NDArray[np.float64] = kavrel.barycentric_weights(5)
x, w, mu = kavrel.roots_legendre(5, mu=True)
for x, w in kavrel.rule_chunks(100, 0.0, 1.0, chunk=7):
    pass
value = kavrel.integrate(np.cos, 0.0, 1.0, 10**6, args=(), chunk=1000, progress=False)
# Each line below must be a type error: under --strict an ignore that is not
# needed is itself an error, so a stub that mypy cannot find shows up here.
kavrel.GLPair(10, "3")  # type: ignore[arg-type]
kavrel.roots_legendre(2.5)  # type: ignore[call-overload]
kavrel.gauss_legendre(5, "0", 1.0)  # type: ignore[arg-type]
count: int = pair.theta  # type: ignore[assignment]
kavrel.rule_slice(10, 0, 2.5)  # type: ignore[arg-type]
kavrel.quad(np.exp, 0.0, 1.0, max_n=1.5)  # type: ignore[call-overload]
'''


def test_user_code_type_checks_strictly(tmp_path, pytestconfig):
    source = tmp_path / "user_code.py"
    source.write_text(USER_CODE)
    # pytest -p no:cacheprovider leaves the config without a cache attribute.
    pytest_cache = getattr(pytestconfig, "cache", None)
    cache = pytest_cache.mkdir("mypy") if pytest_cache else tmp_path / "mypy"
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(cache),
         "--python-executable", sys.executable, str(source)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_package_itself_type_checks_strictly(tmp_path, pytestconfig):
    cache = pytestconfig.cache.mkdir("mypy") if getattr(pytestconfig, "cache", None) else tmp_path / "mypy"
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(cache),
         "--python-executable", sys.executable, "-p", "kavrel"],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
