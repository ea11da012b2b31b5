"""The package against its peers in one run: db[key] fetches and a full walk of the items against dbm.gnu and the
lmdb binding, and reading every stream of a compound file against olefile.

    /usr/bin/python3 bench/python/bench_python.py [--records 1000000] [--value 100] [--rounds 3] [--dir /tmp]

Needs the package on sys.path (scripts/bench-python installs it into build/python-site). Every engine gets the
same 16-byte keys and values of one size; the fetches go through every key once in a random order. Figures:
the best of the rounds, operations (or MiB) per second, and the ratio of ours to the peer's.
"""

import argparse
import dbm.gnu
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import lmdb
import olefile

import vantoenum


def best(rounds, run):
    """The shortest of rounds runs of run(), in seconds."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def fetch_each(db, keys):
    for k in keys:
        db[k]


def get_each(txn, keys):
    for k in keys:
        txn.get(k)


def bench_databases(folder, records, value_size, rounds):
    """Fills one store per engine, then times each workload on every engine in turn, round after round, so
    that a change of the machine's load falls on all of them alike."""
    rng = random.Random(42)
    keys = [rng.getrandbits(128).to_bytes(16, "little") for _ in range(records)]
    value = bytes(rng.getrandbits(8) for _ in range(value_size))
    order = keys[:]
    rng.shuffle(order)

    stores = {}
    for offsets in (32, 64):
        path = os.path.join(folder, f"filedb{offsets}.db")
        with vantoenum.open_database(path, "n", offsets=offsets) as db:
            for k in keys:
                db[k] = value
        stores[f"vantoenum {offsets}"] = vantoenum.open_database(path, "r")
    path = os.path.join(folder, "gdbm.db")
    g = dbm.gnu.open(path, "nf")
    for k in keys:
        g[k] = value
    g.sync()
    g.close()
    stores["dbm.gnu"] = dbm.gnu.open(path, "r")
    env = lmdb.open(os.path.join(folder, "lmdb"), map_size=1 << 34, sync=False, metasync=False)
    with env.begin(write=True) as txn:
        for k in keys:
            txn.put(k, value)
    env.sync()
    txn = env.begin()

    def gdbm_walk(g):
        k = g.firstkey()
        while k is not None:
            g[k]
            k = g.nextkey(k)

    runs = {name: (lambda db=db: fetch_each(db, order), lambda db=db: sum(1 for _ in db.items()))
            for name, db in stores.items() if name.startswith("vantoenum")}
    runs["dbm.gnu"] = (lambda: fetch_each(stores["dbm.gnu"], order), lambda: gdbm_walk(stores["dbm.gnu"]))
    runs["lmdb"] = (lambda: get_each(txn, order), lambda: sum(1 for _ in txn.cursor()))
    times = {name: [float("inf"), float("inf")] for name in runs}
    for _ in range(rounds):
        for workload in (0, 1):
            for name, run in runs.items():
                times[name][workload] = min(times[name][workload], best(1, run[workload]))
    txn.abort()
    env.close()
    for name, db in stores.items():
        db.close()
    return {name: (records / f, records / w) for name, (f, w) in times.items()}


def bench_streams(folder, rounds):
    """Compound files written by libgsf: one large stream, and 2000 small ones (in the mini stream). libgsf links
    the directory entries into one long chain, which olefile walks recursively: it needs a deeper recursion
    limit than the default."""
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20000))
    rng = random.Random(7)
    cases = {}
    for name, sizes in [("one 64 MiB stream", [64 << 20]),
                        ("2000 streams of 500 to 3500 bytes", [rng.randrange(500, 3500) for _ in range(2000)])]:
        source = os.path.join(folder, "streams-" + str(len(sizes)))
        os.makedirs(source)
        for i, size in enumerate(sizes):
            with open(os.path.join(source, f"s{i:05d}"), "wb") as f:
                f.write(os.urandom(size))
        target = source + ".cfb"
        subprocess.run(["gsf", "createole", target] + sorted(os.path.join(source, n) for n in os.listdir(source)),
                       check=True, capture_output=True)
        shutil.rmtree(source)
        megabytes = sum(sizes) / (1 << 20)

        def ours():
            with vantoenum.open_container(target) as c:
                for path in c.listdir():
                    c.read(path)

        def theirs():
            ole = olefile.OleFileIO(target)
            for path in ole.listdir():
                ole.openstream(path).read()
            ole.close()
        ours(), theirs()  # both read the file once into the page cache
        times = [float("inf"), float("inf")]
        for _ in range(rounds):
            times = [min(times[0], best(1, ours)), min(times[1], best(1, theirs))]
        cases[name] = (megabytes / times[0], megabytes / times[1])
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--value", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vanto-bench-python-", dir=args.dir)
    try:
        db = bench_databases(folder, args.records, args.value, args.rounds)
        print(f"{args.records} records, 16-byte keys, {args.value}-byte values; operations per second, best of "
              f"{args.rounds}; ratios of ours to the peer's")
        print()
        print("| workload | vantoenum 32 | vantoenum 64 | dbm.gnu | lmdb "
              "| 32 / dbm.gnu | 64 / dbm.gnu | 32 / lmdb | 64 / lmdb |")
        print("|---|---|---|---|---|---|---|---|---|")
        for i, workload in enumerate(["db[key] fetch", "items() walk"]):
            figures = [db[name][i] for name in ("vantoenum 32", "vantoenum 64", "dbm.gnu", "lmdb")]
            ratios = [ours / peer for peer in figures[2:] for ours in figures[:2]]
            print(f"| {workload} | " + " | ".join(f"{f:,.0f}" for f in figures) + " | " +
                  " | ".join(f"{r:.2f}" for r in ratios) + " |")
        print()
        streams = bench_streams(folder, args.rounds)
        print(f"Reading every stream of a compound file (open included); MiB per second, best of {args.rounds}")
        print()
        print("| file | vantoenum | olefile | ratio |")
        print("|---|---|---|---|")
        for name, (ours, theirs) in streams.items():
            print(f"| {name} | {ours:,.0f} | {theirs:,.0f} | {ours / theirs:.2f} |")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
