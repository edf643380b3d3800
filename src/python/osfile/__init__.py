"""osfile: file specifications NAME:rest resolved by the osfile library.

NAME is a logical, an environment variable that holds one directory or a
blank-separated list of them. This package calls libosfile's C interface
(osfile.h) through ctypes, so every answer is the library's own: the same
candidates, in the same order, that the suite's programs see.

    >>> import osfile
    >>> osfile.file("DOCS:osfile/copyright")        # doctest: +SKIP
    '/usr/share/doc/osfile/copyright'

The library is found through the dynamic loader (libosfile.so.1, with the
suite's routines in libtarq_suite.so.1). For a private prefix, set
OSFILE_LIBDIR to the directories that hold them, separated by ':'.

The library works without the global interpreter lock: ctypes releases it
for every call, so threads search and stat in parallel.
"""

from __future__ import annotations

import builtins
import ctypes
import os
import tempfile
from typing import IO, Any, Iterator, List, Optional, Union

__all__ = [
    "Error",
    "ExpansionError",
    "SearchError",
    "name",
    "file",
    "expand",
    "open",
    "search",
    "glob",
    "explain",
    "logicals",
    "version",
]

Spec = Union[str, "os.PathLike[str]"]

# The C interface's statuses (osfile.h).
_OK = 0
_EMPTY = 1
_BAD_LOGICAL = 3
_SEARCH_ERROR = 4
_NO_MORE = 5
_NOT_FOUND = 6
_NO_PATH = 11
_TOO_SMALL = 12
_STOPPED = 13
_PATH_SIZE = 4096
_SORT = {None: -1, False: 0, True: 1}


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


def _load() -> ctypes.CDLL:
    dirs = [d for d in os.environ.get("OSFILE_LIBDIR", "").split(":") if d]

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
    return ctypes.CDLL(find("libosfile.so.1"), use_errno=True)


_lib = _load()
_libc = ctypes.CDLL(None, use_errno=True)

_c_size = ctypes.c_size_t
_c_str = ctypes.c_char_p
_EACH = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


def _declare(fn: str, restype: Any, *argtypes: Any) -> Any:
    f = getattr(_lib, fn)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


_name = _declare("OSFILEC_name", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size,
                 ctypes.POINTER(_c_size))
_file = _declare("OSFILEC_file", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size,
                 ctypes.POINTER(_c_size))
_open = _declare("OSFILEC_open", ctypes.c_int, _c_str, _c_str, ctypes.POINTER(ctypes.c_void_p),
                 ctypes.c_char_p, _c_size, ctypes.POINTER(_c_size))
_expand = _declare("OSFILEC_expand", ctypes.c_int, _c_str, ctypes.c_char_p, _c_size,
                   ctypes.POINTER(ctypes.c_char_p), _c_size, ctypes.POINTER(_c_size),
                   ctypes.POINTER(_c_size), ctypes.c_char_p, _c_size)
_search_open = _declare("OSFILEC_search_open", ctypes.c_int, _c_str, ctypes.c_int,
                        ctypes.POINTER(ctypes.c_void_p))
_search_next = _declare("OSFILEC_search_next", ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                        _c_size, ctypes.POINTER(_c_size))
_search_close = _declare("OSFILEC_search_close", None, ctypes.c_void_p)
_glob = _declare("OSFILEC_glob", ctypes.c_int, _c_str, _EACH, ctypes.c_void_p)
_explain = _declare("OSFILEC_explain", ctypes.c_int, _c_str, ctypes.c_void_p)
_explain_failure = _declare("OSFILEC_explain_failure", ctypes.c_int, _c_str, ctypes.c_char_p,
                            _c_size)
_logicals = _declare("OSFILEC_logicals", ctypes.c_int, _EACH, ctypes.c_void_p)
_status_text = _declare("OSFILEC_status_text", ctypes.c_char_p, ctypes.c_int)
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
    # encoding, undecodable bytes included, comes back as it went in.
    text = os.fspath(spec)
    if not isinstance(text, str):
        raise TypeError("a specification is a str or an os.PathLike of str")
    return os.fsencode(text)


def _decode(raw: bytes) -> str:
    return os.fsdecode(raw)


def _cause(spec: bytes) -> str:
    buf = ctypes.create_string_buffer(1024)
    _explain_failure(spec, buf, len(buf))
    return _decode(buf.value)


def _fail(status: int, spec: bytes) -> Error:
    if status in (_BAD_LOGICAL, _NO_PATH):
        return ExpansionError(status, _cause(spec))
    text = _decode(_status_text(status) or b"")
    if status == _SEARCH_ERROR:
        return SearchError(status, f"{text}: {_decode(spec)}")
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
        if status == _NOT_FOUND:
            return None
        raise _fail(status, raw)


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
        cause = ctypes.create_string_buffer(1024)
        status = _expand(raw, buf, size, strings, count, ctypes.byref(found),
                         ctypes.byref(needed), cause, len(cause))
        if status == _OK:
            return [_decode(strings[i]) for i in range(found.value)]
        if status == _TOO_SMALL:
            size, count = max(size, needed.value), max(count, found.value)
            continue
        if status in (_BAD_LOGICAL, _NO_PATH):
            raise ExpansionError(status, _decode(cause.value))
        raise _fail(status, raw)


def _c_mode(mode: str) -> bytes:
    # Python's mode to fopen's: text and binary are Python's business; 'x'
    # (create, fail if it exists) is glibc's "wx"; 'e' keeps the library's
    # descriptor from a child the program starts meanwhile.
    if not mode or mode[0] not in "rwax" or set(mode) - set("rwaxbt+"):
        raise ValueError(f"invalid mode: {mode!r}")
    c = {"r": "r", "w": "w", "a": "a", "x": "w"}[mode[0]]
    if "+" in mode:
        c += "+"
    if mode[0] == "x":
        c += "x"
    return (c + "e").encode()


def open(spec: Spec, mode: str = "r", **kw: Any) -> IO[Any]:
    """A file object on the candidate of spec that the library's open
    chooses: the candidates are tried in order with fopen, and a directory
    is passed over. mode and the keyword arguments are those of the
    built-in open(); the object's name is the path opened.

    Raises FileNotFoundError when no candidate opens (errno from the last
    try), ExpansionError when spec's logicals do not expand."""
    raw = _encode(spec)
    stream = ctypes.c_void_p()
    path = ctypes.create_string_buffer(_PATH_SIZE)
    status = _open(raw, _c_mode(mode), ctypes.byref(stream), path, len(path), None)
    err = ctypes.get_errno()
    if status == _NOT_FOUND:
        raise FileNotFoundError(err, f"{os.strerror(err)}: no candidate of {_decode(raw)!r} opens",
                                _decode(raw))
    if status != _OK:
        raise _fail(status, raw)
    # The stream's descriptor, as Python's own: a duplicate, and the
    # library's stream closed.
    try:
        fd = os.dup(_fileno(stream))
    finally:
        _fclose(stream)
    f = builtins.open(fd, mode, closefd=True, **kw)
    try:
        (f.buffer.raw if hasattr(f, "buffer") else getattr(f, "raw", f)).name = _decode(path.value)
    except AttributeError:
        pass
    return f


class _Search:
    """The matches of a search, one at a time; the library's search is
    closed when they run out, on close(), or when the iterator goes."""

    def __init__(self, spec: Spec, sort: Optional[bool]) -> None:
        self._handle: Optional[int] = None
        self._spec = _encode(spec)
        if sort not in _SORT:
            raise TypeError("sort is None, True or False")
        handle = ctypes.c_void_p()
        status = _search_open(self._spec, _SORT[sort], ctypes.byref(handle))
        if status != _OK:
            raise _fail(status, self._spec)
        self._handle = handle.value
        self._buf = ctypes.create_string_buffer(_PATH_SIZE)

    def __iter__(self) -> "_Search":
        return self

    def __next__(self) -> str:
        if self._handle is None:
            raise StopIteration
        needed = _c_size(0)
        status = _search_next(self._handle, self._buf, len(self._buf), ctypes.byref(needed))
        if status == _OK:
            return _decode(self._buf.value)
        if status in (_NO_MORE, _NOT_FOUND):
            self.close()
            raise StopIteration
        self.close()
        raise _fail(status, self._spec)

    def close(self) -> None:
        """Ends the search and releases it."""
        if self._handle is not None:
            _search_close(self._handle)
            self._handle = None

    def __enter__(self) -> "_Search":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def search(spec: Spec, sort: Optional[bool] = None) -> Iterator[str]:
    """Every match of the wildcard spec across the directories of its
    logicals: all matches of the first candidate, then of the second, and
    so on, each handed out as soon as its directory is read. sort=True
    sorts each candidate's matches, False leaves the directory's order,
    None (the default) sorts them when TARQ_SORT_FILES is defined.

    Raises ExpansionError or SearchError; nothing matched is no error."""
    return _Search(spec, sort)


def _collect(fn: Any, *args: Any) -> List[str]:
    out: List[str] = []

    def each(text: bytes, _: Any) -> int:
        out.append(_decode(text))
        return 0

    status = fn(*args, _EACH(each), None)
    if status != _OK:
        raise _fail(status, args[0] if args else b"")
    return out


def glob(pattern: Spec) -> List[str]:
    """The matches of a plain pattern, no logical expanded, as the library's
    pattern match gives them (sorted when TARQ_SORT_FILES is defined).

    Raises SearchError for a pattern too long or too deep or a failed read."""
    return _collect(_glob, _encode(pattern))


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
    return _collect(_logicals)


def version() -> str:
    """The loaded library's version."""
    return _decode(_version())
