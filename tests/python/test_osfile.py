"""The Python package through the real library: each function, each
exception, open and search on the two-directory fixture, a thousand-name
search, threads, and names no encoding can decode."""

from __future__ import annotations

import builtins
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading

import pytest

import osfile


@pytest.fixture
def two(tmp_path, monkeypatch):
    """DATA names d1 and d2: a.txt in both, b.txt and a directory named
    like a file in d2 only; EMPTY has no directories; CYC1 and CYC2 refer
    to each other."""
    d1, d2 = tmp_path / "d1", tmp_path / "d2"
    d1.mkdir()
    d2.mkdir()
    (d1 / "a.txt").write_text("one")
    (d2 / "a.txt").write_text("two")
    (d2 / "b.txt").write_text("bee")
    (d1 / "isdir.txt").mkdir()
    (d2 / "isdir.txt").write_text("file")
    monkeypatch.setenv("DATA", f"{d1} {d2}")
    monkeypatch.setenv("EMPTY", "")
    monkeypatch.setenv("CYC1", "CYC2:")
    monkeypatch.setenv("CYC2", "CYC1:")
    monkeypatch.delenv("NOPE", raising=False)
    monkeypatch.delenv("nope", raising=False)
    monkeypatch.delenv("TARQ_SORT_FILES", raising=False)
    return d1, d2


def run_osfile(*args):
    """The command's answer, for the results both must give."""
    cli = os.environ["OSFILE_CLI"]
    return subprocess.run([cli, *args], capture_output=True, text=True).stdout


def test_name_file_expand(two):
    d1, d2 = two
    assert osfile.name("DATA:b.txt") == f"{d1}/b.txt"
    assert osfile.file("DATA:b.txt") == f"{d2}/b.txt"
    assert osfile.file("DATA:none") is None
    assert osfile.expand("DATA:x") == [f"{d1}/x", f"{d2}/x"]
    assert osfile.name(pathlib.Path("plain/path")) == "plain/path"
    for spec in ("DATA:b.txt", "DATA:isdir.txt", "DATA:"):
        assert osfile.file(spec) == run_osfile("file", spec).rstrip("\n")
        assert osfile.expand(spec) == run_osfile("expand", spec).splitlines()


@pytest.mark.parametrize(
    "call", [osfile.name, osfile.file, osfile.expand, lambda s: list(osfile.search(s))]
)
@pytest.mark.parametrize(
    "spec, cause",
    [
        ("NOPE:x", "logical NOPE is not defined (tried NOPE and nope)"),
        ("EMPTY:x", "logical EMPTY has no directories"),
        ("CYC1:x", "logical CYC2 refers back to itself (CYC2 -> CYC1 -> CYC2)"),
    ],
)
def test_expansion_errors(two, call, spec, cause):
    with pytest.raises(osfile.ExpansionError) as e:
        call(spec)
    assert e.value.cause == cause
    assert str(e.value) == cause
    assert e.value.status in (3, 11)
    assert isinstance(e.value, osfile.Error)


def test_open_chooses_as_the_library(two):
    d1, d2 = two
    with osfile.open("DATA:a.txt") as f:
        assert f.read() == "one"
        assert f.name == f"{d1}/a.txt"
    # A directory named like the file is passed over.
    with osfile.open("DATA:isdir.txt", "rb") as f:
        assert f.read() == b"file"
    with osfile.open("DATA:a.txt", "a", encoding="utf-8") as f:
        f.write("!")
    assert (d1 / "a.txt").read_text() == "one!"
    # Writing creates in the first directory that takes it, as fopen does:
    # the first candidate, even where a later one exists.
    with osfile.open("DATA:new.txt", "w") as f:
        f.write("made")
    assert (d1 / "new.txt").read_text() == "made"
    with pytest.raises(FileNotFoundError) as e:
        osfile.open("DATA:none")
    assert e.value.filename == f"{d2}/none"  # the last candidate tried
    with pytest.raises(osfile.ExpansionError):
        osfile.open("NOPE:x")
    with pytest.raises(ValueError):
        osfile.open("DATA:a.txt", "q")
    with pytest.raises(FileExistsError):
        osfile.open("DATA:a.txt", "x")  # exists in d1 and d2: nothing created


def test_search_and_glob(two, monkeypatch):
    d1, d2 = two
    assert sorted(osfile.search("DATA:*.txt")) == sorted(
        [f"{d1}/a.txt", f"{d1}/isdir.txt", f"{d2}/a.txt", f"{d2}/b.txt", f"{d2}/isdir.txt"]
    )
    assert list(osfile.search("DATA:*.txt", sort=True)) == [
        f"{d1}/a.txt", f"{d1}/isdir.txt", f"{d2}/a.txt", f"{d2}/b.txt", f"{d2}/isdir.txt"
    ]
    monkeypatch.setenv("TARQ_SORT_FILES", "")
    assert list(osfile.search("DATA:*.txt")) == run_osfile("search", "DATA:*.txt").splitlines()
    assert list(osfile.search("DATA:*.none")) == []
    assert osfile.glob(d2 / "*.txt") == [f"{d2}/a.txt", f"{d2}/b.txt", f"{d2}/isdir.txt"]
    assert sorted(osfile.glob(d2 / "*.txt", sort=False)) == osfile.glob(d2 / "*.txt")
    assert osfile.glob(d2 / "*.txt", sort=True) == [f"{d2}/a.txt", f"{d2}/b.txt", f"{d2}/isdir.txt"]
    assert isinstance(osfile.search("DATA:*.txt"), osfile.Search)
    for sort in (None, True, False):
        assert list(osfile.search("DATA:*.txt", sort, read_ahead=True)) == list(
            osfile.search("DATA:*.txt", sort))
    with pytest.raises(TypeError):
        osfile.search("DATA:*.txt", read_ahead=1)  # type: ignore[arg-type]


def test_causes_say_why(two):
    d1, d2 = two
    deep = "/*" + "/" * 600
    why = f"pattern too deep for the search stack (600 levels; at most 512): {deep}"
    with pytest.raises(osfile.SearchError) as e:
        list(osfile.search(deep))
    assert (e.value.status, e.value.cause) == (4, why)
    with pytest.raises(osfile.SearchError) as e:
        osfile.glob(deep)
    assert (e.value.status, e.value.cause) == (4, why)
    long = "/" + "x" * 4200 + "*"
    with pytest.raises(osfile.SearchError) as e:
        osfile.glob(long)
    assert e.value.cause == (f"pattern too long for the result buffer ({len(long)} characters; "
                             f"at most 4095): {long}")


def test_search_is_closed_when_done_or_dropped(two):
    it = osfile.search("DATA:*.txt")
    next(it)
    it.close()
    with pytest.raises(StopIteration):
        next(it)
    with osfile.search("DATA:*.txt") as it:
        assert next(it)
    # Dropped half-way: the library's search goes with the iterator.
    for _ in range(2000):
        it = osfile.search("DATA:*.txt")
        next(it)
        del it


def test_thousand_names(tmp_path, monkeypatch):
    dirs = [tmp_path / f"d{i}" for i in range(4)]
    names = []
    for i, d in enumerate(dirs):
        d.mkdir()
        for j in range(250):
            (d / f"n{j:03}.dat").touch()
            names.append(str(d / f"n{j:03}.dat"))
    monkeypatch.setenv("MANY", " ".join(map(str, dirs)))
    assert list(osfile.search("MANY:*.dat", sort=True)) == names


def test_threads(two):
    d1, d2 = two
    errors = []

    def work():
        try:
            for _ in range(200):
                assert osfile.file("DATA:b.txt") == f"{d2}/b.txt"
                assert len(list(osfile.search("DATA:*.txt"))) == 5
                with pytest.raises(osfile.ExpansionError):
                    osfile.name("NOPE:x")
                # Calls with callbacks, off the main thread: no signal
                # handler of their own there.
                pair = [f"{d2}/a.txt", f"{d2}/b.txt"]
                assert osfile.glob(f"{d2}/[ab].txt", sort=True) == pair
                assert "DATA" in osfile.logicals()
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_explain_logicals_version(two, monkeypatch):
    d1, d2 = two
    text = osfile.explain("DATA:b.txt")
    assert text == run_osfile("explain", "DATA:b.txt")
    assert text.endswith(f"name: {d1}/b.txt\nfile: {d2}/b.txt\n")
    assert osfile.explain("NOPE:x").endswith("error: logical NOPE is not defined (tried NOPE and nope)\n")
    names = osfile.logicals()
    assert "DATA" in names and "EMPTY" not in names and "CYC1" not in names
    assert names == sorted(names)
    assert names == run_osfile("complete", "--", "logicals", "").splitlines()
    assert osfile.version() == run_osfile("--version").split()[1]


def test_names_beyond_the_encoding(tmp_path, monkeypatch):
    odd = os.fsdecode(b"odd\xff\xfe name")
    (tmp_path / odd).write_text("x")
    monkeypatch.setenv("ODD", str(tmp_path))
    assert osfile.file("ODD:" + odd) == f"{tmp_path}/{odd}"
    assert list(osfile.search("ODD:odd*")) == [f"{tmp_path}/{odd}"]
    with pytest.raises(TypeError):
        osfile.name(b"bytes:x")  # a str or a path, as os.fspath gives one


# Every call the built-in open refuses, as the built-in refuses it.
BAD_OPEN_CALLS = [
    (("wb",), {"errors": "strict"}),
    (("wb",), {"encoding": "utf-8"}),
    (("wb",), {"newline": ""}),
    (("wbt",), {}),
    (("rbt",), {}),
    (("rr",), {}),
    (("r+r",), {}),
    (("wq",), {}),
    (("",), {}),
    (("b",), {}),
    (("+",), {}),
    (("rw",), {}),
    (("w",), {"buffering": 0}),
    (("w",), {"encoding": "no-such-encoding"}),
    (("w",), {"newline": "q"}),
    (("w",), {"closefd": False}),
    (("w",), {"buffering": "x"}),
    ((1,), {}),
]


def _fds():
    return sorted(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("args, kw", BAD_OPEN_CALLS)
def test_open_refuses_as_the_builtin_and_touches_nothing(tmp_path, monkeypatch, args, kw):
    keep = tmp_path / "keep.txt"
    keep.write_bytes(b"precious data")
    monkeypatch.setenv("W", str(tmp_path))
    scratch = tmp_path / "scratch"  # the built-in may create its file first
    scratch.mkdir()
    with pytest.raises(Exception) as builtin:
        builtins.open(scratch / "other.txt", *args, **kw)
    before = _fds()
    with pytest.raises(Exception) as ours:
        osfile.open("W:keep.txt", *args, **kw)
    assert type(ours.value) is type(builtin.value)
    assert str(ours.value) == str(builtin.value)
    assert keep.read_bytes() == b"precious data"
    assert _fds() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.txt", "scratch"]


def test_open_opener_refused_and_closefd_honoured(tmp_path, monkeypatch):
    with pytest.raises(TypeError):
        osfile.open("W:keep.txt", "w", bogus=1)  # as the built-in, in Python's words
    keep = tmp_path / "keep.txt"
    keep.write_bytes(b"precious data")
    monkeypatch.setenv("W", str(tmp_path))
    with pytest.raises(ValueError, match="opener"):
        osfile.open("W:keep.txt", "w", opener=os.open)
    assert keep.read_bytes() == b"precious data"
    with osfile.open("W:keep.txt", "rb", buffering=0, closefd=True) as f:
        assert f.read() == b"precious data"


def _as_nobody():
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


def _run_as_nobody(code, env):
    """Runs code in a Python of its own as an unprivileged user (when root,
    as nobody); skips the test where root cannot be given up."""
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                       preexec_fn=_as_nobody)
    if os.geteuid() == 0 and r.returncode != 0 and "Operation not permitted" in r.stderr:
        pytest.skip("cannot give up root")
    return r


@pytest.mark.parametrize(
    "setup, spec, mode, error, errno_",
    [
        (lambda d: None, "W:none.txt", "r", FileNotFoundError, 2),
        (lambda d: (d / "f.txt").write_text("x"), "W:f.txt", "x", FileExistsError, 17),
        (lambda d: (d / "sub").mkdir(), "W:sub", "r", IsADirectoryError, 21),
    ],
)
def test_open_errors_follow_oserror(tmp_path, monkeypatch, setup, spec, mode, error, errno_):
    setup(tmp_path)
    monkeypatch.setenv("W", str(tmp_path))
    with pytest.raises(error) as e:
        osfile.open(spec, mode)
    assert e.value.errno == errno_
    assert e.value.filename == str(tmp_path / spec[2:])


def test_open_permission_error_as_an_unprivileged_user(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("s")
    secret.chmod(0o600)
    tmp_path.chmod(0o755)
    code = ("import osfile\n"
            "try:\n osfile.open('RO:secret.txt')\n"
            "except PermissionError as e:\n print(type(e).__name__, e.errno, e.filename)\n")
    env = dict(os.environ, RO=str(tmp_path))
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                       preexec_fn=_as_nobody)
    if os.geteuid() == 0 and r.returncode != 0 and "Operation not permitted" in r.stderr:
        pytest.skip("cannot give up root")
    assert r.stdout == f"PermissionError 13 {secret}\n", r.stderr


@pytest.mark.parametrize("order", ["locked open", "open locked"])
def test_open_denied_wins_over_missing_as_an_unprivileged_user(order):
    # The file below a directory the user cannot enter, nothing below the
    # other: PermissionError naming the denied candidate in either order.
    # (In a directory of its own in /tmp: pytest's are root's alone.)
    top = pathlib.Path(tempfile.mkdtemp())
    try:
        top.chmod(0o755)
        (top / "locked").mkdir()
        (top / "locked" / "f.txt").write_text("s")
        (top / "locked").chmod(0)
        (top / "open").mkdir(mode=0o755)
        code = ("import osfile\n"
                "try:\n osfile.open('L:f.txt')\n"
                "except OSError as e:\n print(type(e).__name__, e.errno, e.filename)\n")
        r = _run_as_nobody(code, dict(os.environ,
                                      L=" ".join(str(top / d) for d in order.split())))
    finally:
        (top / "locked").chmod(0o755)
        subprocess.run(["rm", "-rf", str(top)], check=True)
    assert r.stdout == f"PermissionError 13 {top / 'locked' / 'f.txt'}\n", r.stderr


@pytest.mark.parametrize("read_ahead", [False, True])
def test_search_says_which_directories_it_passed_over(read_ahead):
    # A directory the user cannot read among the logical's: the others'
    # matches, and skipped names it as a PermissionError; an unprivileged
    # user's search, in a directory of its own in /tmp.
    top = pathlib.Path(tempfile.mkdtemp())
    try:
        top.chmod(0o755)
        for d in ("locked", "open"):
            (top / d).mkdir(mode=0o755)
            (top / d / "a.txt").write_text(d)
        (top / "locked").chmod(0)
        code = ("import osfile\n"
                f"s = osfile.search('L:*.txt', read_ahead={read_ahead})\n"
                "print(s.skipped, list(s))\n"
                "print([(type(e).__name__, e.errno, e.filename) for e in s.skipped])\n")
        r = _run_as_nobody(code, dict(os.environ, L=f"{top / 'locked'} {top / 'open'}"))
    finally:
        (top / "locked").chmod(0o755)
        subprocess.run(["rm", "-rf", str(top)], check=True)
    assert r.stdout == (f"[] ['{top / 'open' / 'a.txt'}']\n"
                        f"[('PermissionError', 13, '{top / 'locked'}')]\n"), r.stderr


@pytest.mark.parametrize(
    "call",
    [osfile.name, osfile.file, osfile.expand, osfile.open, osfile.search, osfile.glob,
     osfile.explain],
)
@pytest.mark.parametrize("spec", ["", "/tmp\0/anything", "DATA:a\0b"])
def test_empty_or_nul_is_refused(two, call, spec):
    with pytest.raises(ValueError):
        call(spec)


def test_one_search_from_many_threads():
    # Four threads take the matches of one search, and another closes one
    # while they do: no crash, every match handed out at most once.
    tmp = tempfile.mkdtemp()
    try:
        for i in range(200):
            pathlib.Path(tmp, f"f{i:03}").touch()
        for _ in range(1000 // 20):
            for _ in range(20):
                it = osfile.search(tmp + "/*")
                got = []
                lock = threading.Lock()

                def take():
                    for m in it:
                        with lock:
                            got.append(m)

                threads = [threading.Thread(target=take) for _ in range(4)]
                closer = threading.Thread(target=it.close)
                for t in threads:
                    t.start()
                closer.start()
                for t in threads + [closer]:
                    t.join()
                it.close()
                assert len(got) == len(set(got)) <= 200
    finally:
        for name in os.listdir(tmp):
            os.unlink(os.path.join(tmp, name))
        os.rmdir(tmp)


@pytest.mark.parametrize("what", ["glob", "logicals"])
def test_sigint_during_a_callback_call_raises_keyboardinterrupt(tmp_path, monkeypatch, what):
    for i in range(20000):
        (tmp_path / f"n{i:05}").touch()
    for i in range(300):
        monkeypatch.setenv(f"OSFILE_SIGINT_{i}", str(tmp_path))
    call = (lambda: osfile.glob(tmp_path / "*")) if what == "glob" else osfile.logicals
    stop = threading.Event()

    def interrupt():
        while not stop.is_set():
            os.kill(os.getpid(), signal.SIGINT)
            stop.wait(0.002)

    t = threading.Thread(target=interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            t.start()
            for _ in range(100):
                call()
    finally:
        stop.set()
        t.join()


def test_a_callbacks_exception_is_raised_again(monkeypatch, tmp_path):
    (tmp_path / "a").touch()
    # Only the callback's first decoding fails: the failure the stopped
    # call would report decodes as it should.
    decode, calls = osfile._decode, []

    def first_fails(raw):
        calls.append(raw)
        if len(calls) == 1:
            raise MemoryError("x")
        return decode(raw)

    monkeypatch.setattr(osfile, "_decode", first_fails)
    with pytest.raises(MemoryError, match="x"):
        osfile.glob(str(tmp_path) + "/*")


def test_constants_are_the_headers():
    inc = pathlib.Path(__file__).resolve().parents[2] / "inc"
    header = (inc / "osfile.h").read_text()
    defines = dict(re.findall(r"#define (OSFILEC_\w+) \(?(-?\d+)\)?", header))
    assert int(defines["OSFILEC_OK"]) == osfile._OK
    assert int(defines["OSFILEC_PATH_SIZE"]) == osfile._PATH_SIZE
    assert osfile._SORT == {None: int(defines["OSFILEC_SORT_AS_ENV"]),
                            False: int(defines["OSFILEC_SORT_NONE"]),
                            True: int(defines["OSFILEC_SORT"])}
    # The codes the package read from the library are the table's, every
    # row of it, by the names osfile.h gives them.
    table = (inc / "osfile_status.h").read_text()
    rows = {"OSFILEC_" + n: int(c) for c, n in re.findall(r"X\((\d+), P##(\w+),", table)}
    assert len(rows) == 14
    assert osfile._CODES == rows
    assert (osfile._EMPTY, osfile._BAD_LOGICAL, osfile._SEARCH_ERROR, osfile._NO_MORE,
            osfile._NOT_FOUND, osfile._NO_PATH, osfile._TOO_SMALL, osfile._STOPPED) == (
        1, 3, 4, 5, 6, 11, 12, 13)
    version = (inc / "osfile_version.h").read_text()
    parts = [re.search(rf"#define OSFILE_VERSION_{p} (\d+)", version).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert osfile.__version__ == ".".join(parts)


def test_one_locale_rule(tmp_path, monkeypatch):
    # A wildcard matches a character as LC_CTYPE says, in the command as in
    # Python; the C locale matches bytes.
    for n in ("\u00fc", "a"):
        (tmp_path / n).touch()
    monkeypatch.setenv("D", str(tmp_path))
    assert sorted(osfile.search("D:?")) == sorted(run_osfile("search", "D:?").splitlines())
    cli = os.environ["OSFILE_CLI"]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    utf8 = subprocess.run([cli, "search", "--sort", "D:?"], env=env, capture_output=True)
    env["LC_ALL"] = "C"
    c = subprocess.run([cli, "search", "--sort", "D:?"], env=env, capture_output=True)
    assert utf8.stdout == f"{tmp_path}/a\n{tmp_path}/\u00fc\n".encode()
    assert c.stdout == f"{tmp_path}/a\n".encode()


def test_search_agrees_with_the_command(tmp_path, monkeypatch):
    # Seeded environments: Python's search hands out what the command's
    # streaming search prints, in the same order, and fails where it fails.
    rng = random.Random(int(os.environ.get("OSFILE_ENGINE_SEED", "20261221")))
    for d, names in {"d1": ["a.dat", "b.dat", "c.txt", ".h.dat"], "d2": ["a.dat", "x.dat"],
                     "d2/sub": ["y.dat"], "d3": []}.items():
        (tmp_path / d).mkdir(parents=True, exist_ok=True)
        for n in names:
            (tmp_path / d / n).touch()
    dirs = [str(tmp_path / d) for d in ("d1", "d2", "d3", "none")] + [str(tmp_path / "d*")]
    rests = ["*", "*.dat", "?.dat", "[ab].dat", "none*", "a.dat", "sub/*.dat", ".*", "*/*"]
    for _ in range(60):
        monkeypatch.setenv("A", " ".join(rng.sample(dirs, rng.randint(1, 3))))
        monkeypatch.setenv("B", rng.choice(["A:", "A:sub", "NOPE:", "A: " + rng.choice(dirs)]))
        sort = rng.choice([True, False])
        spec = rng.choice(["A:", "B:"]) + rng.choice(rests)
        args = ["search"] + (["--sort"] if sort else []) + [spec]
        cli = os.environ["OSFILE_CLI"]
        ran = subprocess.run([cli, *args], capture_output=True, text=True)
        try:
            got = list(osfile.search(spec, sort=sort))
            status = 0 if got else 1
        except osfile.Error:
            got, status = None, 2
        assert status == ran.returncode, (spec, ran.stderr)
        if got is not None:
            assert got == ran.stdout.splitlines(), spec


def test_every_way_of_ending_a_search_releases_it(tmp_path):
    """Catches a search whose library search is left open: closed, left by
    a with block, run out or dropped, its trace block is closed (written)
    before the program goes on."""
    groups = []
    env = dict(os.environ, OSFILE_TRACE="1", HOME=str(tmp_path))
    for xdg in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env[xdg] = str(tmp_path / xdg.lower())
    env.pop("OSFILE_TRACE_FILE", None)
    for g in range(4):
        names = []
        for d in range(8):
            path = tmp_path / f"g{g}d{d}"
            path.mkdir()
            for i in range(50):
                (path / f"f{i:02}.dat").touch()
            env[f"D{g}{d}"] = str(path)
            names.append(f"D{g}{d}:")
        env[f"G{g}"] = " ".join(names)
        groups.append(f"G{g}:")
    env["ALL"] = " ".join(groups)
    code = """if True:
        import gc, sys
        import osfile
        def started():
            it = osfile.search("ALL:*.dat", read_ahead=True)
            assert next(it).endswith(".dat")
            return it
        def said(way):
            sys.stderr.write("-- " + way + "\\n")
            sys.stderr.flush()
        it = started()
        it.close()
        said("close()")
        with started() as it:
            pass
        said("the with block")
        it = started()
        assert len(list(it)) == 32 * 50 - 1
        said("run out")
        it = started()
        del it
        gc.collect()
        said("dropped")
        """
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    blocks = 0
    for line in r.stderr.splitlines():
        if line.startswith("osfile: OSFILEC_search_next [thread"):
            blocks += 1
        elif line.startswith("-- "):
            assert blocks == 1, f"{line[3:]}: {blocks} trace blocks closed\n{r.stderr}"
            blocks = 0
    assert r.stderr.count("\n-- ") + r.stderr.startswith("-- ") == 4, r.stderr


def test_open_and_explain_keep_no_descriptor(two):
    """Catches a descriptor left open by open's argument check, by the
    library's own stream, or by explain."""
    before = set(os.listdir("/proc/self/fd"))
    for _ in range(3):
        with osfile.open("DATA:a.txt") as f:
            assert f.read() == "one"
        assert "DATA = " in osfile.explain("DATA:a.txt")
    assert set(os.listdir("/proc/self/fd")) == before


def test_errors_carry_status_and_cause(two):
    """Catches an error whose args, status or cause are lost."""
    with pytest.raises(osfile.ExpansionError) as e:
        osfile.name("NOPE:x")
    assert e.value.args == (e.value.status, e.value.cause)
    assert e.value.status == 3
    assert e.value.cause == "logical NOPE is not defined (tried NOPE and nope)"
    assert str(e.value) == e.value.cause


def test_a_cause_longer_than_any_buffer_comes_whole():
    """Catches a cause cut at the package's first buffer: a pattern of
    20,000 characters, which the cause quotes, refused by search and glob."""
    pattern = "/" + "a" * 20000 + "/*"
    want = ("pattern too long for the result buffer (20003 characters; at most 4095): "
            + pattern)
    with pytest.raises(osfile.SearchError) as e:
        list(osfile.search(pattern))
    assert e.value.cause == want
    with pytest.raises(osfile.SearchError) as e:
        osfile.glob(pattern)
    assert e.value.cause == want
