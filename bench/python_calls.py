#!/usr/bin/env python3
"""bench/python_calls.py [NAMES] [BUILD] - resolves NAMES specifications
(default 2000) with osfile.file in one Python process, against running
`osfile file` once per name, as scripts do without the package; prints the
time per name of each and their ratio. BUILD is the build tree whose
library and command are timed (default build/dev); run from the project
root with /usr/bin/python3."""

import os
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build/dev"))
os.environ["OSFILE_LIBDIR"] = f"{build}/src/libs:{build}/src/suite"
sys.path.insert(0, os.path.join(root, "src/python"))
import osfile  # noqa: E402

with tempfile.TemporaryDirectory() as tmp:
    d1, d2 = os.path.join(tmp, "d1"), os.path.join(tmp, "d2")
    os.mkdir(d1)
    os.mkdir(d2)
    names = [f"f{i:05}.dat" for i in range(count)]
    for n in names:
        open(os.path.join(d2, n), "w").close()
    os.environ["BENCH"] = f"{d1} {d2}"
    specs = [f"BENCH:{n}" for n in names]

    start = time.perf_counter()
    found = [osfile.file(s) for s in specs]
    python = (time.perf_counter() - start) / count
    assert found[-1] == os.path.join(d2, names[-1])

    runs = min(count, 200)  # a process each: a sample is enough
    cli = os.path.join(build, "bin/osfile")
    start = time.perf_counter()
    for s in specs[:runs]:
        subprocess.run([cli, "file", s], check=True, stdout=subprocess.DEVNULL)
    command = (time.perf_counter() - start) / runs

print(f"osfile.file   {python * 1e6:9.1f} us a name ({count} names)")
print(f"osfile file   {command * 1e6:9.1f} us a name ({runs} runs)")
print(f"ratio         {command / python:9.0f}x")

# A search of 10,000 names, against the standard library's glob.glob on
# the same directory: the matches come from C in batches.
import glob as stdglob  # noqa: E402

with tempfile.TemporaryDirectory() as tmp:
    for i in range(10000):
        open(os.path.join(tmp, f"s{i:05}.dat"), "w").close()
    os.environ["SEARCHED"] = tmp
    rounds = 21
    ours, theirs = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        got = list(osfile.search("SEARCHED:*.dat", sort=False))
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        want = stdglob.glob(os.path.join(tmp, "*.dat"))
        theirs.append(time.perf_counter() - start)
    assert sorted(got) == sorted(want)
    ours.sort()
    theirs.sort()
    o, t = ours[rounds // 2], theirs[rounds // 2]
print(f"osfile.search {o * 1e3:9.2f} ms (10,000 names, median of {rounds})")
print(f"glob.glob     {t * 1e3:9.2f} ms")
print(f"ratio         {o / t:9.3f}")
