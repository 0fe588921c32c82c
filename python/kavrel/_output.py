"""Where the command line's bytes go.

Standard output, devices, pipes and descriptors are written in place. A regular
file is never written in place: the output goes to a temporary file beside it,
which replaces it by a rename once it is complete, so readers see the old file
or the new one and a failure leaves the old one untouched. Symbolic links are
followed to the file they name.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import stat
import tempfile
from collections.abc import Buffer, Callable, Iterator
from contextlib import AbstractContextManager

__all__ = ["Output", "open_output", "plug_standard_streams"]

# The kernel's own limit on symbolic links followed in one lookup.
_MAX_LINKS = 40


class Output:
    """An open destination.

    `write` appends. Where `positioned` is true, `write_at` instead puts bytes
    at an offset from the start of the output, so that parts of it can be
    written in any order.
    """

    def __init__(self, fd: int, positioned: bool, base: int = 0) -> None:
        self.fd = fd
        self.positioned = positioned
        self._base = base
        self._end: int | None = None  # past the last byte put by write_at

    def write(self, data: Buffer) -> None:
        view = memoryview(data).cast("B")
        while view:
            view = view[os.write(self.fd, view):]

    def write_at(self, data: Buffer, offset: int) -> None:
        view = memoryview(data).cast("B")
        at = self._base + offset
        while view:
            written = os.pwrite(self.fd, view, at)
            view, at = view[written:], at + written
        self._end = at if self._end is None else max(self._end, at)

    def isatty(self) -> bool:
        return os.isatty(self.fd)

    def _finish(self) -> None:
        # pwrite leaves the offset where it was: whoever writes to a shared
        # descriptor next must continue after our output.
        if self._end is not None:
            os.lseek(self.fd, self._end, os.SEEK_SET)


def _is_null_device(status: os.stat_result) -> bool:
    return stat.S_ISCHR(status.st_mode) and status.st_rdev == os.stat(os.devnull).st_rdev


def _on_descriptor(fd: int) -> Output:
    status = os.fstat(fd)
    if _is_null_device(status):  # discards everything: the order of writes does not matter
        return Output(fd, positioned=True)
    # pwrite on a file opened for appending appends, whatever the offset.
    if stat.S_ISREG(status.st_mode) and not fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND:
        return Output(fd, positioned=True, base=os.lseek(fd, 0, os.SEEK_CUR))
    return Output(fd, positioned=False)


def _follow_links(path: str) -> str | int:
    """The file that writing to `path` reaches: `path` with the symbolic links
    of its last component followed, or the number of one of this process's
    descriptors where a link leads to one (/dev/stdout, /proc/self/fd/N)."""
    own_descriptors = os.path.realpath("/proc/self/fd")
    for _ in range(_MAX_LINKS):
        directory, name = os.path.split(path)
        if name.isascii() and name.isdigit() and os.path.realpath(directory or os.curdir) == own_descriptors:
            return int(name)
        try:
            target = os.readlink(path)
        except OSError:  # not a link, or nothing there yet: the path itself
            return path
        path = os.path.join(directory, target)
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP))


def _new_file_mode(old: os.stat_result | None) -> int:
    """The permission bits of the file replaced, or those open() gives a new file."""
    if old is not None:
        return stat.S_IMODE(old.st_mode)
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


@contextlib.contextmanager
def _replacing(path: str, old: os.stat_result | None,
               hold: Callable[[], AbstractContextManager[object]]) -> Iterator[Output]:
    fd, temporary = -1, None
    try:
        with hold():  # so that the file is not made without its cleanup below
            # (and the umask, briefly 0 while it is read, is always restored)
            mode = _new_file_mode(old)
            fd, temporary = tempfile.mkstemp(prefix=".kavrel-", dir=os.path.dirname(path) or os.curdir)
        # mkstemp makes the file private (0600); give it the mode the file would
        # have had if written in place.
        os.fchmod(fd, mode)
        yield Output(fd, positioned=True)
        os.close(fd)
        fd = -1
        with hold():
            os.replace(temporary, path)
            temporary = None
    except BaseException:
        with hold():
            if fd >= 0:
                with contextlib.suppress(OSError):
                    os.close(fd)
            if temporary is not None:
                with contextlib.suppress(OSError):
                    os.unlink(temporary)
        raise


@contextlib.contextmanager
def open_output(spec: str | None,
                hold: Callable[[], AbstractContextManager[object]] = contextlib.nullcontext,
                ) -> Iterator[Output]:
    """The destination `spec` names, open for the body of the with block.

    None or "-" is standard output. A regular file, or a path where nothing is
    yet, gets a temporary file beside it that replaces it only when the block
    ends without an exception; otherwise the temporary file is removed. `hold()`
    guards the moments when the temporary file is made, renamed or removed:
    the command line defers signals there. Raises OSError for a destination
    that cannot be written.
    """
    target: str | int = 1 if spec is None or spec == "-" else _follow_links(spec)
    if isinstance(target, int):
        output = _on_descriptor(target)
        yield output
        output._finish()
        return
    try:
        old: os.stat_result | None = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is None or stat.S_ISREG(old.st_mode):
        with _replacing(target, old, hold) as output:
            yield output
        return
    # A device or a pipe: nothing to replace, write straight into it.
    fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
    try:
        output = _on_descriptor(fd)
        yield output
        output._finish()
    finally:
        os.close(fd)


def plug_standard_streams() -> None:
    """Give closed standard descriptors a stand-in, so that files opened later
    cannot take their numbers: otherwise a closed standard output would let the
    rule, or a closed standard error the messages, land in whatever file was
    opened next. A closed standard output becomes /dev/null opened for reading,
    so that writing to it still fails."""
    for fd, flags in ((0, os.O_RDONLY), (1, os.O_RDONLY), (2, os.O_WRONLY)):
        try:
            os.fstat(fd)
        except OSError:
            stand_in = os.open(os.devnull, flags)
            if stand_in != fd:
                os.dup2(stand_in, fd)
                os.close(stand_in)
