"""The Python package through the real library: each function, each
exception, open and search on the two-directory fixture, a thousand-name
search, threads, and names no encoding can decode."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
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
    assert e.value.filename == "DATA:none"
    with pytest.raises(osfile.ExpansionError):
        osfile.open("NOPE:x")
    with pytest.raises(ValueError):
        osfile.open("DATA:a.txt", "q")
    with pytest.raises(FileNotFoundError):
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
    with pytest.raises(osfile.SearchError):
        list(osfile.search("/*" * 2100))
    with pytest.raises(osfile.SearchError):
        osfile.glob("/*" * 2100)
    with pytest.raises(osfile.Error) as e:
        osfile.search("")
    assert e.value.status == 1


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
