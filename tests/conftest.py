import os

import pytest

# Worst distance in ulps seen per group of accuracy checks:
# group -> {"theta": (ulps, n, k), "weight": (ulps, n, k)}
_WORST_ULPS = {}


def pytest_collection_modifyitems(config, items):
    if os.environ.get("KAVREL_SLOW") == "1":
        return
    skip = pytest.mark.skip(reason="long accuracy campaign; set KAVREL_SLOW=1 to run it")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


@pytest.fixture
def ulp_log():
    """record(group, n, k, theta_ulps, weight_ulps) keeps the worst case of each group."""

    def record(group, n, k, theta_ulps, weight_ulps):
        worst = _WORST_ULPS.setdefault(group, {"theta": (-1, 0, 0), "weight": (-1, 0, 0)})
        if theta_ulps > worst["theta"][0]:
            worst["theta"] = (theta_ulps, n, k)
        if weight_ulps > worst["weight"][0]:
            worst["weight"] = (weight_ulps, n, k)

    return record


def pytest_terminal_summary(terminalreporter):
    if not _WORST_ULPS:
        return
    terminalreporter.section("worst distance from the correctly rounded value, in ulps")
    for group, worst in _WORST_ULPS.items():
        (tu, tn, tk), (wu, wn, wk) = worst["theta"], worst["weight"]
        terminalreporter.write_line(
            f"{group:<40} theta {tu} (n={tn}, k={tk})   weight {wu} (n={wn}, k={wk})"
        )
