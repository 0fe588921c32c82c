"""Progress bars for long work, through tqdm when it is installed."""

from __future__ import annotations

from types import TracebackType
from typing import Any

INSTALL_HINT = "progress bars need tqdm: pip install tqdm (or pip install 'kavrel[progress]')"


class _NoBar:
    """Stands in for a bar when none is wanted."""

    def update(self, count: int) -> None:
        pass

    def __enter__(self) -> _NoBar:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        pass


def progress_bar(total: int, enabled: bool, **options: Any) -> Any:
    """A tqdm bar counting `total` nodes, or a stand-in that shows nothing.

    Raises ImportError with the way to install tqdm if a bar is wanted and tqdm
    is missing.
    """
    if not enabled:
        return _NoBar()
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError:
        raise ImportError(INSTALL_HINT) from None
    return tqdm(total=total, unit="node", unit_scale=True, dynamic_ncols=True, **options)
