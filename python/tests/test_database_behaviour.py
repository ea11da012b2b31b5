"""The database's interface rules: argument types, flags, variants, commit and rollback, context managers,
closing, iteration while changing, the errors, and threads."""

import os
import subprocess
import sys
import threading
from collections.abc import MutableMapping

import pytest

import vantoenum


def filled(path, records=10, **options):
    db = vantoenum.open_database(path, "n", **options)
    for i in range(records):
        db[b"k%d" % i] = b"v%d" % i
    return db


def test_is_a_mutable_mapping_of_bytes(tmp_path):
    db = vantoenum.open_database(tmp_path / "a.db", "c")
    assert isinstance(db, MutableMapping)
    db["schlüssel"] = "wert"                     # str: UTF-8, as dbm does
    db[bytearray(b"ba")] = memoryview(b"mv")
    assert db["schlüssel".encode()] == "wert".encode()
    assert type(db[b"ba"]) is bytes and db["ba"] == b"mv"
    db[b"empty"] = b""
    assert db[b"empty"] == b""
    db.update({b"u": b"1"})
    assert db.setdefault(b"u", b"2") == b"1" and db.pop(b"u") == b"1"
    assert db.get(b"missing") is None and db.get(b"missing", b"d") == b"d"
    assert all(type(k) is bytes and type(v) is bytes for k, v in db.items())
    assert set(db.keys()) == {"schlüssel".encode(), b"ba", b"empty"}
    db.clear()
    assert len(db) == 0 and list(db) == []


@pytest.mark.parametrize("operation", [
    lambda db, k: db[k], lambda db, k: db.__setitem__(k, b"v"), lambda db, k: db.__setitem__(b"k", k),
    lambda db, k: db.__delitem__(k), lambda db, k: k in db, lambda db, k: db.get(k)])
@pytest.mark.parametrize("argument, error", [
    (1, TypeError), (None, TypeError), ([b"a"], TypeError), (1.5, TypeError)])
def test_other_types_raise_type_error(tmp_path, operation, argument, error):
    with filled(tmp_path / "a.db") as db:
        with pytest.raises(error):
            operation(db, argument)


@pytest.mark.parametrize("operation", [
    lambda db, k: db[k], lambda db, k: db.__setitem__(k, b"v"), lambda db, k: db.__delitem__(k),
    lambda db, k: k in db, lambda db, k: db.get(k)])
@pytest.mark.parametrize("key", [b"", "", bytearray(), memoryview(b"")])
def test_an_empty_key_raises_value_error(tmp_path, operation, key):
    with filled(tmp_path / "a.db") as db:
        with pytest.raises(ValueError):
            operation(db, key)


def test_a_missing_key_raises_key_error_with_the_key(tmp_path):
    with filled(tmp_path / "a.db") as db:
        for operation in (lambda k: db[k], lambda k: db.__delitem__(k), lambda k: db.pop(k)):
            with pytest.raises(KeyError) as caught:
                operation("nö")
            assert caught.value.args == ("nö",)


@pytest.mark.parametrize("flag, exists, outcome", [
    ("r", False, FileNotFoundError), ("w", False, FileNotFoundError), ("c", False, 0), ("n", False, 0),
    ("r", True, 10), ("w", True, 10), ("c", True, 10), ("n", True, 0)])
def test_flags(tmp_path, flag, exists, outcome):
    path = tmp_path / "a.db"
    if exists:
        filled(path).close()
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            vantoenum.open_database(path, flag)
        assert not path.exists()
        return
    with vantoenum.open_database(path, flag) as db:
        assert len(db) == outcome
        if flag == "r":
            with pytest.raises(vantoenum.Error) as caught:
                db[b"x"] = b"y"
            assert caught.value.code == 1011   # read only
        else:
            db[b"x"] = b"y"


@pytest.mark.parametrize("arguments, text", [
    ({"flag": "x"}, "flag"), ({"flag": "rw"}, "flag"), ({"flag": "c", "offsets": 48}, "offsets"),
    ({"flag": "c", "block_size": 1000}, "block_size"), ({"flag": "c", "block_size": 256}, "block_size")])
def test_wrong_options_raise_value_error(tmp_path, arguments, text):
    with pytest.raises(ValueError, match=text):
        vantoenum.open_database(tmp_path / "a.db", **arguments)


@pytest.mark.parametrize("offsets, block_size", [(32, 512), (32, 4096), (64, 8192), (64, 65536)])
def test_offsets_and_block_size_apply_to_a_new_file(tmp_path, offsets, block_size):
    path = tmp_path / "a.db"
    with filled(path, offsets=offsets, block_size=block_size) as db:
        assert (db.offsets, db.block_size, db.path, db.log) == (offsets, block_size, os.fspath(path), False)
    other = 64 if offsets == 32 else 32
    with vantoenum.open_database(path, "c", offsets=other, block_size=1024, log=True) as db:
        assert (db.offsets, db.block_size, db.log, len(db)) == (offsets, block_size, True, 10)


def test_commit_and_rollback_with_a_log(tmp_path):
    path = tmp_path / "a.db"
    with filled(path, log=True) as db:
        db.commit()
        db[b"k0"] = b"changed"
        del db[b"k1"]
        db.rollback()
        assert db[b"k0"] == b"v0" and b"k1" in db
        db[b"new"] = b"n"
    with vantoenum.open_database(path, "r") as db:
        assert db[b"new"] == b"n"                            # close committed


def test_without_a_log_commit_flushes_and_rollback_raises(tmp_path):
    path = tmp_path / "a.db"
    db = filled(path)
    db.commit()
    db.sync()
    with pytest.raises(vantoenum.Error) as caught:
        db.rollback()
    assert caught.value.code == 1016 and "no log file" in str(caught.value)
    db.reorganize()
    assert len(db) == 10
    db.close()


def test_with_block_commits_or_rolls_back(tmp_path):
    path = tmp_path / "a.db"
    with filled(path, log=True) as db:
        db[b"kept"] = b"1"
    with pytest.raises(ZeroDivisionError):
        with vantoenum.open_database(path, "w", log=True) as db:
            db[b"dropped"] = b"2"
            1 / 0
    assert db.closed
    with vantoenum.open_database(path) as db:
        assert b"kept" in db and b"dropped" not in db


def test_close_twice_is_harmless_and_every_use_after_it_raises(tmp_path):
    db = filled(tmp_path / "a.db")
    it = iter(db)
    db.close()
    db.close()
    uses = [lambda: db[b"k0"], lambda: db.__setitem__(b"k", b"v"), lambda: db.__delitem__(b"k0"),
            lambda: b"k0" in db, lambda: len(db), lambda: list(db), lambda: list(db.items()), lambda: db.get(b"k"),
            lambda: db.commit(), lambda: db.rollback(), lambda: db.sync(), lambda: db.reorganize(),
            lambda: db.block_size, lambda: db.__enter__(), lambda: next(it)]
    for use in uses:
        with pytest.raises(vantoenum.Error) as caught:
            use()
        assert caught.value.code == 1005 and "closed" in str(caught.value)


@pytest.mark.parametrize("walk", ["keys", "values", "items"])
@pytest.mark.parametrize("change", [
    lambda db: db.__setitem__(b"k0", b"other"), lambda db: db.__setitem__(b"new", b"n"),
    lambda db: db.__delitem__(b"k5"), lambda db: db.commit(), lambda db: db.reorganize()])
def test_changing_while_iterating_raises_runtime_error(tmp_path, walk, change):
    with filled(tmp_path / "a.db", records=50) as db:
        it = iter(getattr(db, walk)())
        next(it)
        change(db)
        with pytest.raises(RuntimeError):
            next(it)


def test_walks_side_by_side_and_fetches_between_steps(tmp_path):
    for log in (False, True):
        with filled(tmp_path / f"a{log}.db", records=200, log=log) as db:
            if log:
                db.commit()
                for i in range(0, 200, 3):
                    db[b"k%d" % i] = b"pending"   # the walk goes through the log, then the file
            pairs = [(a, b) for a in db.keys() for b in db.keys()]
            assert len(set(pairs)) == 200 * 200
            assert sorted(k for k, v in db.items() if db[k] == v and b"k1" in db) == sorted(db)


def test_an_iterator_keeps_its_database_alive(tmp_path):
    it = iter(filled(tmp_path / "a.db").items())
    assert len(list(it)) == 10


def test_damaged_and_foreign_files(tmp_path):
    foreign = tmp_path / "foreign.db"
    foreign.write_bytes(b"not a database file at all" * 100)
    for flag in ("r", "w", "c"):
        with pytest.raises(vantoenum.DamagedFileError):
            vantoenum.open_database(foreign, flag)
    assert vantoenum.check_database(foreign) != []

    damaged = tmp_path / "damaged.db"
    filled(damaged, records=2000, block_size=512).close()
    data = bytearray(damaged.read_bytes())
    for offset in range(4096, len(data), 512):
        data[offset:offset + 16] = b"\xff" * 16      # every bucket head after the header's block
    damaged.write_bytes(bytes(data))
    assert vantoenum.check_database(damaged) != []
    with pytest.raises(vantoenum.DamagedFileError) as caught:
        with vantoenum.open_database(damaged) as db:
            list(db.items())
    assert isinstance(caught.value, vantoenum.Error) and caught.value.code == 1024


def test_system_refusals(tmp_path):
    with pytest.raises(FileNotFoundError):
        vantoenum.check_database(tmp_path / "missing.db")
    with pytest.raises(FileNotFoundError):
        vantoenum.open_database(tmp_path / "no folder" / "a.db", "c")
    with pytest.raises(IsADirectoryError):
        vantoenum.open_database(tmp_path, "c")
    filled(tmp_path / "a.db").close()
    writer = vantoenum.open_database(tmp_path / "a.db", "w")
    with pytest.raises(vantoenum.Error) as caught:
        vantoenum.open_database(tmp_path / "a.db", "w")      # one writer at a time
    assert caught.value.code == 1006
    writer.close()


def test_permission_error_where_the_system_refuses(tmp_path):
    path = tmp_path / "private.db"
    filled(path).close()
    path.chmod(0o000)
    script = f"import vantoenum\nvantoenum.open_database({str(path)!r})"
    # The superuser passes every permission check: the refusal is shown by a process of an ordinary user.
    result = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True, text=True, cwd=tmp_path,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
                            **({"user": 65534} if os.geteuid() == 0 else {}))
    assert result.returncode != 0 and "PermissionError" in result.stderr, result.stderr


def test_other_threads_run_while_the_file_is_worked_on(tmp_path):
    with filled(tmp_path / "a.db", records=100000, block_size=512) as db:
        ticks = 0
        done = threading.Event()

        def spin():
            nonlocal ticks
            while not done.is_set():
                ticks += 1

        spinner = threading.Thread(target=spin)
        spinner.start()
        before = ticks
        db.reorganize()   # rewrites the whole file: with the GIL released the spinner keeps counting
        during = ticks - before
        done.set()
        spinner.join()
        assert during > 1000


def test_threads_sharing_one_object_take_turns(tmp_path):
    with filled(tmp_path / "a.db", records=1000) as db:
        errors = []

        def work(n):
            try:
                for i in range(2000):
                    key = b"k%d" % (i % 1000)
                    assert db[key] in (b"v%d" % (i % 1000), b"t%d" % n)
                    db[b"t%d" % n] = b"t%d" % n
                    b"x" in db
            except Exception as e:   # reported below, in the main thread
                errors.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == [] and len(db) == 1004
