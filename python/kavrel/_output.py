"""Where the command line's bytes go.

A destination is opened as the shell's `>` opens it, by the kernel, so that
its rules about links, permissions and sticky directories apply; what the open
gives decides how it is written:

- this process's own descriptors, named by `-`, /dev/stdout, /dev/fd/N or
  /proc/.../fd/N, are written where the descriptor stands, as the shell would;
  another process's descriptor (/proc/PID/fd/N) is appended to;
- a regular file is never written in place: a temporary file beside it, with
  its owner, group and permissions, replaces it by a rename once it is complete
  and on disk, so readers see the old file or the new one and a failure leaves
  the old one untouched. A file with more than one hard link is refused, as
  replacing it would break the links;
- a name where nothing is yet gets the temporary file by the same rename, and a
  dangling link the file the kernel creates at its target;
- devices and named pipes are written directly.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import re
import secrets
import stat
from collections.abc import Buffer, Iterator
from contextlib import AbstractContextManager
from typing import Protocol

__all__ = ["UNGUARDED", "Guard", "Output", "open_output", "plug_standard_streams"]

# The kernel's own limit on symbolic links followed in one lookup.
_MAX_LINKS = 40
# Opening for writing never makes a terminal the controlling one.
_WRITE = os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC
# The directory of a process's descriptors, or of one of its threads'.
_DESCRIPTOR_DIRECTORY = re.compile(r"/proc/([0-9]+)(?:/task/[0-9]+)?/fd", re.ASCII)
_TEMPORARY_PREFIX = ".kavrel-"


class Guard(Protocol):
    """What the writer of the output asks of whoever may stop it."""

    def held(self) -> AbstractContextManager[object]:
        """A step that must not be cut short: a file made in it is always
        either kept or removed."""

    def final(self) -> AbstractContextManager[object]:
        """The step that completes the output: it does not start once a stop
        has been asked for, and once it has run the work has succeeded."""


class _Unguarded:
    def held(self) -> AbstractContextManager[object]:
        return contextlib.nullcontext()

    def final(self) -> AbstractContextManager[object]:
        return contextlib.nullcontext()


UNGUARDED: Guard = _Unguarded()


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


def _same_file(a: os.stat_result, b: os.stat_result) -> bool:
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _descriptor_named(path: str) -> tuple[int, int] | None:
    """(process id, descriptor) when `path` names an open descriptor through
    /proc/PID/fd, /proc/self/fd, /proc/thread-self/fd or /dev/fd, itself or by
    links such as /dev/stdout; otherwise None. The links are only read here, to
    recognise the name: the kernel opens the path, with its rules."""
    for _ in range(_MAX_LINKS):
        directory, name = os.path.split(path)
        if name.isascii() and name.isdigit():
            found = _DESCRIPTOR_DIRECTORY.fullmatch(os.path.realpath(directory or os.curdir))
            if found:
                return int(found[1]), int(name)
        try:
            target = os.readlink(path)
        except OSError:
            return None
        path = os.path.join(directory, target)
    return None


def _check_own_descriptor(path: str, fd: int) -> None:
    """Raises OSError unless the kernel lets `path` be followed (a link
    planted in a sticky directory may not be) and it leads to descriptor `fd`."""
    probe = os.open(path, os.O_PATH | os.O_CLOEXEC)
    try:
        if not _same_file(os.fstat(probe), os.fstat(fd)):
            raise OSError(errno.ESTALE, "it changed while it was being opened")
    finally:
        os.close(probe)


class _Replacement:
    """A file put in place by renaming a temporary file beside it.

    The directory is held open, so that every later step acts in the directory
    found when the destination was opened, whatever happens to the path
    leading to it.
    """

    def __init__(self, directory: str, name: str, old: os.stat_result | None, created: bool) -> None:
        if name in ("", os.curdir, os.pardir):
            raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
        self.directory, self.name = directory, name
        self.old = old  # the file replaced, None where there was none
        self.created = created  # `old` is an empty file the kernel made behind a dangling link
        self.temporary: str | None = None
        self.fd = -1
        try:
            self.dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except PermissionError:  # writable but not readable: usable, though not synced
            self.dir_fd = os.open(directory, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            if old is not None and not _same_file(self._status(name), old):
                raise OSError(errno.ESTALE, "it changed while it was being opened")
        except BaseException:
            self.close()
            raise

    def _status(self, name: str) -> os.stat_result:
        return os.stat(name, dir_fd=self.dir_fd, follow_symlinks=False)

    def make_temporary(self) -> None:
        # A new file gets what open() gives it (the umask, the directory's
        # default ACL); one that replaces a file stays private until it has
        # that file's owner and mode.
        mode = 0o666 if self.old is None else 0o600
        for _ in range(100):
            name = _TEMPORARY_PREFIX + secrets.token_hex(6)
            try:
                self.fd = os.open(name, _WRITE | os.O_CREAT | os.O_EXCL, mode, dir_fd=self.dir_fd)
            except FileExistsError:
                continue
            except OSError as e:
                raise OSError(e.errno, f"cannot create a file in {self._where()}: {e.strerror}") from None
            self.temporary = name
            return
        raise OSError(errno.EEXIST, f"cannot create a file in {self._where()}: no free name")

    def _where(self) -> str:
        return "the current directory" if self.directory == os.curdir else self.directory

    def _take_owner_and_mode(self) -> None:
        """The owner, group and mode of the file replaced, as far as the caller
        may give them; setuid and setgid only stay with the owner and group
        they were set for."""
        old = self.old
        if old is None:
            return
        mode = stat.S_IMODE(old.st_mode)
        mine = os.fstat(self.fd)
        if (mine.st_uid, mine.st_gid) != (old.st_uid, old.st_gid):
            try:
                os.fchown(self.fd, old.st_uid, old.st_gid)
            except OSError:
                with contextlib.suppress(OSError):
                    os.fchown(self.fd, -1, old.st_gid)
            mine = os.fstat(self.fd)
            if mine.st_uid != old.st_uid:
                mode &= ~(stat.S_ISUID | stat.S_ISGID)
            elif mine.st_gid != old.st_gid:
                mode &= ~stat.S_ISGID
        os.fchmod(self.fd, mode)

    def complete(self) -> None:
        """The file written, given its owner and mode (only now: a write by a
        user drops the setuid bit) and on disk before the rename, so that a
        crash after the rename cannot leave an empty file."""
        self._take_owner_and_mode()
        os.fsync(self.fd)
        fd, self.fd = self.fd, -1
        os.close(fd)

    def rename(self) -> None:
        assert self.temporary is not None
        os.replace(self.temporary, self.name, src_dir_fd=self.dir_fd, dst_dir_fd=self.dir_fd)
        self.temporary, self.created = None, False

    def sync_directory(self) -> None:
        # EBADF: a directory opened only as a path; EINVAL: a file system
        # that cannot sync a directory.
        try:
            os.fsync(self.dir_fd)
        except OSError as e:
            if e.errno not in (errno.EBADF, errno.EINVAL):
                raise

    def discard(self) -> None:
        """Removes what this replacement made; the old file stays as it was."""
        with contextlib.suppress(OSError):
            if self.fd >= 0:
                os.close(self.fd)
                self.fd = -1
        with contextlib.suppress(OSError):
            if self.temporary is not None:
                os.unlink(self.temporary, dir_fd=self.dir_fd)
                self.temporary = None
        with contextlib.suppress(OSError):
            if self.created and self.old is not None:
                now = self._status(self.name)
                if _same_file(now, self.old) and now.st_size == 0:
                    os.unlink(self.name, dir_fd=self.dir_fd)

    def close(self) -> None:
        for fd in (self.fd, self.dir_fd):
            if fd >= 0:
                with contextlib.suppress(OSError):
                    os.close(fd)
        self.fd = self.dir_fd = -1


def _open_existing(path: str) -> tuple[int, bool] | None:
    """(descriptor, created) for what `path` names, opened for writing as
    open(path, O_WRONLY | O_CREAT) opens it; created is true where the kernel
    made the file behind a dangling link. None where nothing is named, not even
    a link: the temporary file will take the name."""
    try:
        os.stat(path)
        created = False
    except FileNotFoundError:
        if not os.path.islink(path):
            return None
        created = True
    return os.open(path, _WRITE | os.O_CREAT, 0o666), created


def _open_file(path: str, foreign: bool) -> tuple[int, _Replacement | None]:
    """(descriptor, None) for a destination written directly, or (-1, its
    replacement) for a regular file or a name where nothing is yet."""
    if foreign:  # another process's descriptor: never truncated or replaced
        return os.open(path, _WRITE | os.O_APPEND), None
    opened = _open_existing(path)
    if opened is None:
        directory, name = os.path.split(path)
        return -1, _Replacement(directory or os.curdir, name, None, created=False)
    fd, created = opened
    try:
        old = os.fstat(fd)
        if not stat.S_ISREG(old.st_mode):
            return fd, None
        if old.st_nlink > 1 and not created:
            raise OSError(errno.EMLINK, f"it has {old.st_nlink} hard links, which replacing it would break")
        # The file the kernel reached, links followed: the rename goes beside it.
        directory, name = os.path.split(os.readlink(f"/proc/self/fd/{fd}"))
    except BaseException:
        os.close(fd)
        raise
    os.close(fd)
    return -1, _Replacement(directory, name, old, created)


@contextlib.contextmanager
def _in_place(fd: int, guard: Guard) -> Iterator[Output]:
    output = _on_descriptor(fd)
    yield output
    with guard.final():
        output._finish()


@contextlib.contextmanager
def open_output(spec: str | None, guard: Guard = UNGUARDED) -> Iterator[Output]:
    """The destination `spec` names, open for the body of the with block.

    None or "-" is standard output. A regular file, or a name where nothing is
    yet, gets a temporary file that takes its place only when the block ends
    without an exception; otherwise the temporary file is removed. `guard` is
    told of the moments when files are made or removed, and of the rename that
    completes the work: the command line defers signals there. Raises OSError
    for a destination that cannot be written.
    """
    if spec == "":
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT))
    named = (os.getpid(), 1) if spec is None or spec == "-" else _descriptor_named(spec)
    if named is not None and named[0] == os.getpid():
        if spec is not None and spec != "-":
            _check_own_descriptor(spec, named[1])
        with _in_place(named[1], guard) as output:
            yield output
        return
    assert spec is not None
    fd, replacement = -1, None
    # A file the kernel makes behind a dangling link must be removed on failure;
    # any other open may wait (a named pipe without a reader) and must not hold.
    dangling = os.path.islink(spec) and not os.path.exists(spec)
    try:
        with guard.held() if dangling else contextlib.nullcontext():
            fd, replacement = _open_file(spec, foreign=named is not None)
        if replacement is None:
            with _in_place(fd, guard) as output:
                yield output
            return
        with guard.held():
            replacement.make_temporary()
        yield Output(replacement.fd, positioned=True)
        replacement.complete()
        with guard.final():
            replacement.rename()
        replacement.sync_directory()
    except BaseException:
        if replacement is not None:
            with guard.held():
                replacement.discard()
        raise
    finally:
        if replacement is not None:
            replacement.close()
        if fd >= 0:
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
