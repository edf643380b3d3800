"""osfile: file specifications NAME:rest resolved by the osfile library.

NAME is a logical, an environment variable that holds one directory or a
blank-separated list of them. This package calls libosfile's C interface
(osfile.h) through ctypes, so every answer is the library's own: the same
candidates, in the same order, that the suite's programs see.

    >>> import osfile
    >>> osfile.file("DOCS:osfile/copyright")        # doctest: +SKIP
    '/usr/share/doc/osfile/copyright'

The library is looked for in OSFILE_LIBDIR (directories separated by ':'),
then beside the package's own install prefix, then through the dynamic
loader (libosfile.so.1, with the suite's routines in libtarq_suite.so.1).

The library works without the global interpreter lock: ctypes releases it
for every call, so threads search and stat in parallel.
"""

from __future__ import annotations

import builtins
import collections
import ctypes
import os
import signal
import tempfile
import threading
from typing import IO, Any, Callable, Deque, Dict, Iterator, List, Optional, Tuple, Union

__all__ = [
    "Error",
    "ExpansionError",
    "SearchError",
    "Search",
    "name",
    "file",
    "expand",
    "open",
    "search",
    "glob",
    "explain",
    "logicals",
    "version",
    "__version__",
]

# The package's version, the library's it was made with (osfile_version.h).
__version__ = "1.3.0"

Spec = Union[str, "os.PathLike[str]"]

# The C interface's sizes (osfile.h; a test reads them there). Its
# statuses are the library's own, read from it once it is loaded.
_PATH_SIZE = 4096
_SORT = {None: -1, False: 0, True: 1}
# The bytes of matches that one call hands over.
_BATCH_SIZE = 64 * 1024
_CAUSE_SIZE = 4 * _PATH_SIZE + 1024


class Error(Exception):
    """A call of the library failed: status is its code, cause says why."""

    def __init__(self, status: int, cause: str) -> None:
        super().__init__(status, cause)
        self.status = status
        self.cause = cause

    def __str__(self) -> str:
        return self.cause


class ExpansionError(Error):
    """A specification's logicals could not be expanded: an undefined
    logical, one without directories, a cycle, or input beyond the limits."""


class SearchError(Error):
    """A search failed: a pattern too long or too deep, or a directory that
    could not be read."""


def _library_dirs() -> List[str]:
    """The directories to look for the library in, in order."""
    dirs = [d for d in os.environ.get("OSFILE_LIBDIR", "").split(":") if d]
    # Beside the package's own install prefix, as the command finds its
    # library: cmake --install writes where it is, relative to the package.
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with builtins.open(os.path.join(here, "_libdir"), encoding="utf-8") as f:
            dirs.append(os.path.normpath(os.path.join(here, f.read().strip())))
    except OSError:
        pass
    return dirs


def _load() -> ctypes.CDLL:
    dirs = _library_dirs()

    def find(soname: str) -> str:
        for d in dirs:
            path = os.path.join(d, soname)
            if os.path.exists(path):
                return path
        return soname

    # The library calls the suite's routines, which a Python program does
    # not provide: the stand-in goes first, its symbols global. A program
    # that loaded the suite's real library already needs none.
    try:
        ctypes.CDLL(find("libtarq_suite.so.1"), mode=ctypes.RTLD_GLOBAL)
    except OSError:
        pass
    try:
        return ctypes.CDLL(find("libosfile.so.1"), use_errno=True)
    except OSError as e:
        where = ", ".join(dirs + ["the dynamic loader's path"])
        raise ImportError(
            f"osfile: cannot load libosfile.so.1 (looked in {where}: {e}); "
            "set OSFILE_LIBDIR to the directory that holds it"
        ) from e


_lib = _load()
_libc = ctypes.CDLL(None, use_errno=True)

_c_size = ctypes.c_size_t
_c_str = ctypes.c_char_p
_size_p = ctypes.POINTER(_c_size)
_EACH = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


def _declare(fn: str, restype: Any, *argtypes: Any, errcheck: Any = None) -> Any:
    f = getattr(_lib, fn)
    f.restype = restype
    f.argtypes = list(argtypes)
    if errcheck is not None:
        f.errcheck = errcheck
    return f


_status_name = _declare("OSFILEC_status_name", ctypes.c_char_p, ctypes.c_int)
_status_text = _declare("OSFILEC_status_text", ctypes.c_char_p, ctypes.c_int)


def _status_codes() -> Dict[str, int]:
    """Every status of the library's one table, by its name in osfile.h."""
    codes: Dict[str, int] = {}
    for code in range(256):
        named = _status_name(code)
        if named is not None:
            codes[named.decode()] = code
    return codes


_CODES = _status_codes()
_OK = _CODES["OSFILEC_NORMAL"]
_EMPTY = _CODES["OSFILEC_EMPTY_FILESPEC"]
_BAD_LOGICAL = _CODES["OSFILEC_BAD_LOGICAL"]
_SEARCH_ERROR = _CODES["OSFILEC_SEARCH_ERROR"]
_NO_MORE = _CODES["OSFILEC_NO_MORE_FILES"]
_NOT_FOUND = _CODES["OSFILEC_FILE_NOT_FOUND"]
_NO_PATH = _CODES["OSFILEC_NO_PATH"]
_TOO_SMALL = _CODES["OSFILEC_TOO_SMALL"]
_STOPPED = _CODES["OSFILEC_STOPPED"]

# The specification of each open search, by its handle, for the error of
# a call that takes the handle alone.
_search_specs: Dict[int, bytes] = {}


def _spec_arg(args: Tuple[Any, ...]) -> bytes:
    spec: bytes = args[0]
    return spec


def _checked(*passes: int, spec_of: Callable[[Tuple[Any, ...]], bytes] = _spec_arg,
             cause_of: Optional[Callable[[Tuple[Any, ...]], str]] = None) -> Any:
    """A function's errcheck: the statuses in passes come back for the
    caller to act on, every other raises the Error that names it."""
    def errcheck(status: int, func: Any, args: Tuple[Any, ...]) -> int:
        if status in passes:
            return status
        raise _fail(status, spec_of(args), cause_of(args) if cause_of is not None else "")
    return errcheck


def _batch_spec(args: Tuple[Any, ...]) -> bytes:
    return _search_specs.get(args[0], b"")


def _batch_cause(args: Tuple[Any, ...]) -> str:
    handle = args[0]
    return _whole_cause(lambda buf, size: int(_search_cause(handle, buf, size)))


def _glob_cause(args: Tuple[Any, ...]) -> str:
    return _decode(args[4].value)


def _expand_cause(args: Tuple[Any, ...]) -> str:
    return _decode(args[7].value)


_STRETCHED = (_OK, _TOO_SMALL, _NOT_FOUND)
_name = _declare("OSFILEC_name", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size, _size_p,
                 errcheck=_checked(*_STRETCHED))
_file = _declare("OSFILEC_file", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size, _size_p,
                 errcheck=_checked(*_STRETCHED))
_open = _declare("OSFILEC_open", ctypes.c_int, _c_str, _c_str, ctypes.POINTER(ctypes.c_void_p),
                 ctypes.c_char_p, _c_size, _size_p, errcheck=_checked(_OK, _NOT_FOUND))
_expand = _declare("OSFILEC_expand", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size,
                   ctypes.POINTER(ctypes.c_char_p), _c_size, _size_p, _size_p, ctypes.c_char_p,
                   _c_size, errcheck=_checked(_OK, _TOO_SMALL, cause_of=_expand_cause))
_search_open = _declare("OSFILEC_search_open", ctypes.c_int, _c_str, ctypes.c_int,
                        ctypes.POINTER(ctypes.c_void_p), errcheck=_checked(_OK))
_search_open_read_ahead = _declare("OSFILEC_search_open_read_ahead", ctypes.c_int, _c_str,
                                   ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
                                   errcheck=_checked(_OK))
_search_batch = _declare("OSFILEC_search_batch", ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                         _c_size, _size_p, _size_p,
                         errcheck=_checked(_OK, _NO_MORE, _NOT_FOUND, spec_of=_batch_spec,
                                           cause_of=_batch_cause))
_search_cause = _declare("OSFILEC_search_cause", ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                         _c_size, errcheck=_checked(_OK, _TOO_SMALL))
_SKIPPED_EACH = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p)
_search_skipped = _declare("OSFILEC_search_skipped", ctypes.c_int, ctypes.c_void_p, _SKIPPED_EACH,
                           ctypes.c_void_p, errcheck=_checked(_OK, _STOPPED,
                                                              spec_of=_batch_spec))
_search_close = _declare("OSFILEC_search_close", None, ctypes.c_void_p)
_glob_each = _declare("OSFILEC_glob_each", ctypes.c_int, _c_str, ctypes.c_int, _EACH,
                      ctypes.c_void_p, ctypes.c_char_p, _c_size,
                      errcheck=_checked(_OK, _STOPPED, cause_of=_glob_cause))
# Verdicts, not statuses: 0 found, 1 nothing found, 2 failed.
_explain = _declare("OSFILEC_explain", ctypes.c_int, _c_str, ctypes.c_void_p)
_explain_failure = _declare("OSFILEC_explain_failure", ctypes.c_int, _c_str, ctypes.c_char_p,
                            _c_size)
_logicals = _declare("OSFILEC_logicals", ctypes.c_int, _EACH, ctypes.c_void_p,
                     errcheck=_checked(_OK, _STOPPED, spec_of=lambda args: b""))
_version = _declare("OSFILEC_version", ctypes.c_char_p)

_fdopen = _libc.fdopen
_fdopen.restype = ctypes.c_void_p
_fdopen.argtypes = [ctypes.c_int, ctypes.c_char_p]
_fileno = _libc.fileno
_fileno.restype = ctypes.c_int
_fileno.argtypes = [ctypes.c_void_p]
_fclose = _libc.fclose
_fclose.restype = ctypes.c_int
_fclose.argtypes = [ctypes.c_void_p]
_fflush = _libc.fflush
_fflush.restype = ctypes.c_int
_fflush.argtypes = [ctypes.c_void_p]


def _encode(spec: Spec) -> bytes:
    # os.fspath takes str and os.PathLike; a name in the file system's
    # encoding, undecodable bytes included, comes back as it went in. A
    # NUL would cut the name short in C: refused, as the built-in open
    # refuses it.
    text = os.fspath(spec)
    if not isinstance(text, str):
        raise TypeError("a specification is a str or an os.PathLike of str")
    raw = os.fsencode(text)
    if b"\0" in raw:
        raise ValueError("embedded null byte")
    if not raw:
        raise ValueError("empty specification")
    return raw


def _decode(raw: bytes) -> str:
    return os.fsdecode(raw)


def _whole_cause(fill: Callable[[Any, int], int]) -> str:
    """A cause as fill(buffer, size) writes it, asked again with twice the
    room while it comes back cut (_TOO_SMALL): a cause quotes what it is
    about, which may be longer than any buffer set beforehand."""
    size = _CAUSE_SIZE
    while True:
        buf = ctypes.create_string_buffer(size)
        if fill(buf, size) != _TOO_SMALL:
            return _decode(buf.value)
        size *= 2


def _cause(spec: bytes) -> str:
    return _whole_cause(lambda buf, size: int(_explain_failure(spec, buf, size)))


def _fail(status: int, spec: bytes, cause: str = "") -> Error:
    """The Error of status for spec; cause, where the call gave one."""
    if status in (_BAD_LOGICAL, _NO_PATH):
        return ExpansionError(status, cause or _cause(spec))
    text = _decode(_status_text(status) or b"")
    if status == _SEARCH_ERROR:
        return SearchError(status, cause or f"{text}: {_decode(spec)}")
    return Error(status, f"{text}: {_decode(spec)}")


def _stretch(fn: Any, spec: Spec) -> Optional[str]:
    raw = _encode(spec)
    size = _PATH_SIZE
    while True:
        buf = ctypes.create_string_buffer(size)
        needed = _c_size(0)
        status = fn(raw, buf, size, ctypes.byref(needed))
        if status == _OK:
            return _decode(buf.value)
        if status == _TOO_SMALL:
            size = needed.value
            continue
        assert status == _NOT_FOUND
        return None


def name(spec: Spec) -> str:
    """The first candidate of spec, whether it exists or not.

    Raises ExpansionError when spec's logicals do not expand."""
    result = _stretch(_name, spec)
    assert result is not None
    return result


def file(spec: Spec) -> Optional[str]:
    """The first candidate of spec that exists (any kind of entry), or None.

    Raises ExpansionError when spec's logicals do not expand."""
    return _stretch(_file, spec)


def expand(spec: Spec) -> List[str]:
    """Every candidate of spec, in order.

    Raises ExpansionError when spec's logicals do not expand."""
    raw = _encode(spec)
    size, count = 16 * _PATH_SIZE, 64
    while True:
        buf = ctypes.create_string_buffer(size)
        strings = (ctypes.c_char_p * count)()
        found, needed = _c_size(0), _c_size(0)
        cause = ctypes.create_string_buffer(_CAUSE_SIZE)
        status = _expand(raw, buf, size, strings, count, ctypes.byref(found),
                         ctypes.byref(needed), cause, len(cause))
        if status == _OK:
            return [_decode(strings[i] or b"") for i in range(found.value)]
        size, count = max(size, needed.value), max(count, found.value)


# The stream mode that opens as the built-in's flags do, by access mode
# and whether it truncates, appends or must create.
_FOPEN_MODES = {
    (os.O_RDONLY, ""): "r",
    (os.O_RDWR, ""): "r+",
    (os.O_WRONLY, "trunc"): "w",
    (os.O_RDWR, "trunc"): "w+",
    (os.O_WRONLY, "append"): "a",
    (os.O_RDWR, "append"): "a+",
    (os.O_WRONLY, "excl"): "wx",
    (os.O_RDWR, "excl"): "w+x",
}


def _checked_flags(mode: str, buffering: int, encoding: Optional[str], errors: Optional[str],
                   newline: Optional[str], closefd: bool) -> int:
    """The flags the built-in open would open with; every argument checked
    as the built-in open checks it, by asking it, on a descriptor of
    /dev/null: an argument it refuses raises its own exception here,
    before any file of the caller's is touched."""
    seen: List[int] = []

    def probe(path: str, flags: int) -> int:
        seen.append(flags)
        return os.open(os.devnull, os.O_RDWR | os.O_CLOEXEC)

    f = builtins.open("osfile-argument-check", mode, buffering, encoding, errors, newline,
                      closefd, opener=probe)
    f.close()
    return seen[0]


def _fopen_mode(flags: int) -> bytes:
    kind = ("excl" if flags & os.O_EXCL else "append" if flags & os.O_APPEND
            else "trunc" if flags & os.O_TRUNC else "")
    # 'e': the library's descriptor stays out of a child the program
    # starts meanwhile.
    return (_FOPEN_MODES[(flags & os.O_ACCMODE, kind)] + "e").encode()


def open(spec: Spec, mode: str = "r", buffering: int = -1, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None, closefd: bool = True,
         opener: Optional[Callable[[str, int], int]] = None) -> IO[Any]:
    """A file object on the candidate of spec that the library's open
    chooses: the candidates are tried in order with fopen, and a directory
    is passed over. The arguments are those of the built-in open(), checked
    as it checks them before any file is touched; the object's name is the
    path opened. opener is refused: the library opens the file itself.

    Raises the OSError of the most telling try when none opens, as a PATH
    search reports it: the first candidate that was denied
    (PermissionError), else the last one tried (FileNotFoundError,
    FileExistsError, IsADirectoryError, ...); filename is that candidate.
    ExpansionError when spec's logicals do not expand."""
    raw = _encode(spec)
    flags = _checked_flags(mode, buffering, encoding, errors, newline, closefd)
    if opener is not None:
        raise ValueError("osfile.open opens the candidate itself: opener is not supported")
    stream = ctypes.c_void_p()
    path = ctypes.create_string_buffer(max(_PATH_SIZE, len(raw) + 1))
    status = _open(raw, _fopen_mode(flags), ctypes.byref(stream), path, len(path), None)
    err = ctypes.get_errno()
    if status == _NOT_FOUND:
        # Every candidate was tried: errno is the most telling try's, and
        # path that candidate.
        raise OSError(err, os.strerror(err), _decode(path.value))
    # The stream's descriptor, as Python's own: a duplicate, and the
    # library's stream closed.
    try:
        fd = os.dup(_fileno(stream))
    finally:
        _fclose(stream)
    try:
        f = builtins.open(fd, mode, buffering, encoding, errors, newline, closefd=True)
    except BaseException:
        os.close(fd)
        raise
    try:
        (f.buffer.raw if hasattr(f, "buffer") else getattr(f, "raw", f)).name = _decode(path.value)
    except AttributeError:
        pass
    return f


class Search(Iterator[str]):
    """The matches of a search, a batch at a time from the library. The
    library's search is closed when they run out, on close(), at the end of
    a with block, or when the object goes. One Search may be shared between
    threads: each match is handed out once, and close() from any thread is
    safe and may be called again. With read_ahead=True the library reads
    the next directories ahead on its threads once a read waits on its
    file system (the same matches, in the same order), until the search is
    closed."""

    def __init__(self, spec: Spec, sort: Optional[bool] = None, read_ahead: bool = False) -> None:
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        self._pending: Deque[str] = collections.deque()
        self._skipped: List[OSError] = []
        self._spec = _encode(spec)
        if sort not in _SORT:
            raise TypeError("sort is None, True or False")
        if not isinstance(read_ahead, bool):
            raise TypeError("read_ahead is True or False")
        handle = ctypes.c_void_p()
        opener = _search_open_read_ahead if read_ahead else _search_open
        opener(self._spec, _SORT[sort], ctypes.byref(handle))
        assert handle.value is not None
        self._handle = handle.value
        _search_specs[handle.value] = self._spec
        self._buf = ctypes.create_string_buffer(_BATCH_SIZE)

    def __iter__(self) -> Search:
        return self

    def __next__(self) -> str:
        with self._lock:
            if self._pending:
                return self._pending.popleft()
            if self._handle is None:
                raise StopIteration
            count, needed = _c_size(0), _c_size(0)
            try:
                status = _search_batch(self._handle, self._buf, len(self._buf),
                                       ctypes.byref(count), ctypes.byref(needed))
            except Error:
                self._note_skipped()
                self._close()
                raise
            self._note_skipped()
            if status == _OK:
                raw = self._buf.raw.split(b"\0", count.value)[:count.value]
                self._pending.extend(_decode(m) for m in raw)
                return self._pending.popleft()
            self._close()
            raise StopIteration

    @property
    def skipped(self) -> List[OSError]:
        """The directories the search has passed over so far, in the order
        met: each an OSError (PermissionError for one not permitted) whose
        filename is the directory. The matches are the same whether any
        was passed over or not; a program that must know it read every
        directory asks here."""
        with self._lock:
            return list(self._skipped)

    def _note_skipped(self) -> None:
        if self._handle is None:
            return
        found: List[OSError] = []

        def each(directory: bytes, err: int, _: Any) -> int:
            found.append(OSError(err, os.strerror(err), _decode(directory)))
            return 0

        _search_skipped(self._handle, _SKIPPED_EACH(each), None)
        # Each call gives every one so far: the new ones are those past the
        # ones already kept.
        self._skipped.extend(found[len(self._skipped):])

    def _close(self) -> None:
        if self._handle is not None:
            _search_specs.pop(self._handle, None)
            _search_close(self._handle)
            self._handle = None
        self._pending.clear()

    def close(self) -> None:
        """Ends the search and releases it."""
        with self._lock:
            self._close()

    def __enter__(self) -> Search:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # No other thread holds a reference any more: no lock needed, and
        # one taken here could be the interrupted holder's own.
        if getattr(self, "_handle", None) is not None:
            self._close()


def search(spec: Spec, sort: Optional[bool] = None, read_ahead: bool = False) -> Search:
    """Every match of the wildcard spec across the directories of its
    logicals: all matches of the first candidate, then of the second, and
    so on, each batch handed out as soon as its directory is read.
    sort=True sorts each candidate's matches, False leaves the directory's
    order, None (the default) sorts them when TARQ_SORT_FILES is defined.
    read_ahead=True reads the next directories ahead on the library's own
    threads while the matches before them are taken; off by default.

    Raises ExpansionError or SearchError; nothing matched is no error."""
    return Search(spec, sort, read_ahead)


def _collect(call: Callable[[Any], int]) -> List[str]:
    """Runs call with a callback that collects each text. An exception in
    the callback stops the call and is raised again once it returns; an
    interrupt (SIGINT) that comes while the library runs is kept and raised
    then too, so that no callback swallows it."""
    out: List[str] = []
    raised: List[BaseException] = []
    interrupted: List[int] = []

    def each(text: bytes, _: Any) -> int:
        try:
            if interrupted:
                return 1
            out.append(_decode(text))
            return 0
        except BaseException as e:  # raised again once the call is back
            raised.append(e)
            return 1

    # The interpreter runs a signal's handler in whatever Python code runs
    # next, which may be the callback, before its first line: the default
    # handler's KeyboardInterrupt would be lost there. A handler of our own
    # only notes the signal; the interrupt is raised once the call is back.
    own_handler = (threading.current_thread() is threading.main_thread()
                   and signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    old: Any = None
    if own_handler:
        old = signal.signal(signal.SIGINT, lambda signum, frame: interrupted.append(signum))
    try:
        failure: Optional[Error] = None
        try:
            call(_EACH(each))
        except Error as e:
            failure = e
    finally:
        if own_handler:
            signal.signal(signal.SIGINT, old)
    if raised:
        raise raised[0]
    if interrupted:
        raise KeyboardInterrupt
    if failure is not None:
        raise failure
    return out


def glob(pattern: Spec, sort: Optional[bool] = None) -> List[str]:
    """The matches of a plain pattern, no logical expanded, as the library's
    pattern match gives them; sort as for search.

    Raises SearchError for a pattern too long or too deep or a failed read."""
    raw = _encode(pattern)
    if sort not in _SORT:
        raise TypeError("sort is None, True or False")
    # The cause is written by the call itself, cut to fit: one that fills
    # the buffer may have been cut, and the call is made again with twice
    # the room.
    size = _CAUSE_SIZE
    while True:
        cause = ctypes.create_string_buffer(size)
        try:
            return _collect(lambda each: int(_glob_each(raw, _SORT[sort], each, None, cause,
                                                        len(cause))))
        except SearchError:
            if len(cause.value) < size - 1:
                raise
            size *= 2


def explain(spec: Spec) -> str:
    """How spec resolves, as `osfile explain` shows it: the tree of its
    logicals, values and candidates, each candidate's state, and what name,
    file and a search give, or the cause of a failure."""
    raw = _encode(spec)
    with tempfile.TemporaryFile() as tmp:
        stream = _fdopen(os.dup(tmp.fileno()), b"w")
        if not stream:
            raise OSError(ctypes.get_errno(), "fdopen")
        try:
            _explain(raw, stream)
            _fflush(stream)
        finally:
            _fclose(stream)
        tmp.seek(0)
        return _decode(tmp.read())


def logicals() -> List[str]:
    """The names of the environment's variables that work as logicals here
    (NAME: expands and one of its directories exists), sorted: what
    `osfile logicals` lists."""
    return _collect(lambda each: int(_logicals(each, None)))


def version() -> str:
    """The loaded library's version."""
    return _decode(_version())
