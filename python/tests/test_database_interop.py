"""Files written by the package read by the C++ engine (the vantodb tool), and the other way round."""

import pytest

import vantoenum

RECORDS = {b"k%d" % i: bytes([i % 251]) * (i % 300) for i in range(1, 700)}
RECORDS[b"\x00\xff binary \t\n"] = b"\x00\r\n\t"
RECORDS["ä €".encode()] = b""


def dumped(tools, path):
    """The records as `vantodb dump --hex` lists them."""
    lines = tools.out("vantodb", "dump", "--hex", path).decode().splitlines()
    return dict((bytes.fromhex(k), bytes.fromhex(v)) for k, v in (line.split("\t") for line in lines))


@pytest.mark.parametrize("offsets", [32, 64])
@pytest.mark.parametrize("log", [False, True])
def test_the_engine_reads_what_the_package_wrote(tools, tmp_path, offsets, log):
    path = tmp_path / "written.db"
    with vantoenum.open_database(path, "n", offsets=offsets, block_size=1024, log=log) as db:
        db.update(RECORDS)
        del db[b"k1"]
    expected = {k: v for k, v in RECORDS.items() if k != b"k1"}
    assert dumped(tools, path) == expected
    assert f": sound, {len(expected)} records in " in tools.out("vantodb", "check", path).decode()
    stat = tools.out("vantodb", "stat", path).decode()
    assert f"{offsets}-bit offsets" in stat and "block size:        1024" in stat


@pytest.mark.parametrize("offsets", [32, 64])
def test_the_package_reads_what_the_engine_wrote(tools, tmp_path, offsets):
    path = tmp_path / "loaded.db"
    dump = "".join(f"{k.hex()}\t{v.hex()}\n" for k, v in RECORDS.items()).encode()
    create = ["--create"] + (["--64"] if offsets == 64 else []) + ["--block-size", "2048"]
    tools.run("vantodb", "load", "--hex", *create, path, input=dump)
    tools.run("vantodb", "put", path, "last", "value")
    with vantoenum.open_database(path) as db:
        assert (db.offsets, db.block_size) == (offsets, 2048)
        assert dict(db.items()) == {**RECORDS, b"last": b"value"}
        assert list(db.keys()) == list(dumped(tools, path))   # the same walk order as the engine's
    with vantoenum.open_database(path, "w", log=True) as db:
        db[b"k2"] = b"changed"
    assert tools.out("vantodb", "get", path, "k2") == b"changed"
