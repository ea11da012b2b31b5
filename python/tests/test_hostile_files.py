"""Damaged files of every kind end in an exception, never in a crash of the interpreter: seeded mutations of a
sound database, portable container and compound file, each opened and read whole."""

import random
import subprocess

import pytest

import vantoenum

MUTANTS = 60


def mutants(sound: bytes, seed: int):
    rng = random.Random(seed)
    for _ in range(MUTANTS):
        data = bytearray(sound)
        for _ in range(rng.choice([1, 4, 32])):
            at = rng.randrange(len(data))
            data[at] = rng.randrange(256) if rng.random() < 0.7 else rng.choice([0, 0xFF])
        if rng.random() < 0.2:
            del data[rng.randrange(len(data)):]
        yield bytes(data)


def read_database(path):
    with vantoenum.open_database(path) as db:
        for key, value in db.items():
            assert db[key] == value
        len(db)
    vantoenum.check_database(path)


def read_container(path):
    with vantoenum.open_container(path) as c:
        for names in c.listdir():
            c.read(names)
            with c.openstream(names) as s:
                s.seek(1)
                s.read()


def sound_database(path):
    with vantoenum.open_database(path, "n", block_size=512) as db:
        for i in range(300):
            db[b"key %d" % i] = b"v" * (i % 50)


def sound_portable(path):
    with vantoenum.create_container(path, "portable64") as w:
        for i in range(30):
            w.write(f"S{i % 3}/stream {i}", b"x" * (i * 100))


def sound_compound(path):
    source = path.parent / "source"
    source.mkdir()
    for i in range(10):
        (source / f"s{i}").write_bytes(bytes([i]) * (i * 900))
    subprocess.run(["gsf", "createole", str(path), *sorted(map(str, source.iterdir()))], check=True,
                   capture_output=True)


@pytest.mark.parametrize("make, read", [(sound_database, read_database), (sound_portable, read_container),
                                        (sound_compound, read_container)],
                         ids=["database", "portable", "compound"])
def test_damaged_files_raise_and_never_crash(tmp_path, make, read):
    sound = tmp_path / "sound"
    make(sound)
    read(sound)
    outcomes = set()
    for n, data in enumerate(mutants(sound.read_bytes(), seed=len(outcomes))):
        path = tmp_path / f"mutant{n}"
        path.write_bytes(data)
        try:
            read(path)
            outcomes.add("read")
        except (vantoenum.Error, KeyError, AssertionError, MemoryError) as e:
            outcomes.add(type(e).__name__)
    assert outcomes & {"Error", "DamagedFileError"}


def bare(kind):
    """An instance made by __new__ alone, without the C++ object behind it."""
    return kind.__new__(kind)


@pytest.mark.parametrize("use", [
    lambda: bare(vantoenum.Database)[b"x"], lambda: len(bare(vantoenum.Database)), lambda: bare(vantoenum.Database).log,
    lambda: bare(vantoenum.Database).commit(), lambda: list(bare(vantoenum.Database).items()),
    lambda: bare(vantoenum.Database).close(), lambda: next(bare(vantoenum.DatabaseIterator)),
    lambda: bare(vantoenum.Container).read("x"), lambda: bare(vantoenum.Container).listdir(),
    lambda: bare(vantoenum._native.ContainerStreamHandle).tell(),
    lambda: vantoenum.Database.commit(bare(vantoenum.Container)), lambda: vantoenum.Database()])
def test_objects_not_made_by_the_package_raise_type_error(use):
    with pytest.raises(TypeError):
        use()
