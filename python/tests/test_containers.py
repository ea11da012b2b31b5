"""Containers of every form read by the package against `vantoinfo container ls/cat`; compound files written by
other programs (libgsf's gsf createole, msitools' msibuild) read as olefile reads them; writing and converting;
the stream objects; the errors."""

import io
import json
import random
import subprocess
from pathlib import Path

import olefile
import pytest

import vantoenum

REPO = Path(__file__).resolve().parents[2]
DAMAGED = REPO / "tests" / "fixtures" / "damaged_compound_files"

# A tree with storages inside storages, an empty stream, an empty storage, sizes around the block sizes.
TREE = {
    "big": bytes(random.Random(1).getrandbits(8) for _ in range(70000)),
    "Sub/small": b"small\n",
    "Sub/Deeper/block": b"\x00" * 2032 + b"\x01",
    "Sub/Deeper/empty": b"",
    "Zeta": b"z" * 4096,
    "\u00c9t\u00e9 \u00fc": b"names beyond ASCII",
}
STORAGES = {"Sub", "Sub/Deeper", "Void"}


def gsf_compound(folder: Path, tree=TREE) -> Path:
    """A compound file of the tree written by libgsf (gsf createole takes files and folders)."""
    source = folder / "gsf-source"
    for name, data in tree.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
    target = folder / "written-by-gsf.cfb"
    subprocess.run(["gsf", "createole", str(target), *sorted(str(p) for p in source.iterdir())],
                   check=True, capture_output=True)
    return target


def msi_compound(folder: Path) -> Path:
    """An installer database written by msitools: tables, a summary stream, encoded stream names."""
    payload = folder / "payload.bin"
    payload.write_bytes(b"payload " * 5000)
    target = folder / "written-by-msibuild.msi"
    subprocess.run(["msibuild", str(target), "-s", "title", "author"], check=True, capture_output=True)
    subprocess.run(["msibuild", str(target), "-a", "payload", str(payload)], check=True, capture_output=True)
    return target


def written(folder: Path, form: str) -> Path:
    path = folder / f"tree.{form}"
    with vantoenum.create_container(path, form) as w:
        assert (w.form, w.writable) == (form, True)
        for name, data in TREE.items():
            w.write(name, data)
        w.makedirs("Void")
    return path


def every_form(folder: Path):
    yield "compound", gsf_compound(folder)
    for form in ("portable32", "portable64", "folder"):
        yield form, written(folder, form)


def listing(c):
    """Streams with sizes and storages, by path."""
    streams = {"/".join(p): c.get_size(p) for p in c.listdir()}
    storages = {"/".join(p) for p in c.listdir(streams=False, storages=True)}
    return streams, storages


def test_every_form_reads_as_the_tool_lists_and_cats_it(tools, tmp_path):
    for form, path in every_form(tmp_path):
        with vantoenum.open_container(path) as c:
            assert c.form == form
            elements = json.loads(tools.out("vantoinfo", "container", "ls", "--json", path))["Elements"]
            assert sorted(c.listdir(streams=True, storages=True)) == sorted(e["Path"] for e in elements)
            for e in elements:
                assert c.get_type(e["Path"]) == e["Kind"] and c.exists("/".join(e["Path"]))
                if e["Kind"] == "stream":
                    assert c.get_size(e["Path"]) == e["Size"]
                    assert c.read(e["Path"]) == tools.out("vantoinfo", "container", "cat", path, "/".join(e["Path"]))
            assert listing(c) == ({k: len(v) for k, v in TREE.items()}, STORAGES - ({"Void"} if form == "compound" else set()))
            assert c.get_type("") == "storage" and c.get_type("Sub/nothing") is None and not c.exists("nothing")


@pytest.mark.parametrize("make", [gsf_compound, msi_compound], ids=["gsf", "msibuild"])
def test_compound_files_of_other_writers_read_as_olefile_reads_them(tmp_path, make):
    path = make(tmp_path)
    ole = olefile.OleFileIO(str(path))
    with vantoenum.open_container(path) as c:
        assert c.form == "compound"
        for streams, storages in [(True, False), (False, True), (True, True)]:
            assert c.listdir(streams, storages) == ole.listdir(streams, storages)
        for names in ole.listdir(storages=True):
            assert c.get_type(names) == {olefile.STGTY_STREAM: "stream", olefile.STGTY_STORAGE: "storage"}[
                ole.get_type(names)]
        for names in ole.listdir():
            assert c.get_size(names) == ole.get_size(names)
            assert c.read(names) == ole.openstream(names).read() == c.openstream(names).read()
            assert c.read("/".join(names).upper()) == c.read(names)   # names compare as the format says


def test_a_stream_is_a_seekable_raw_file_object(tmp_path):
    path = written(tmp_path, "portable32")
    data = TREE["big"]
    rng = random.Random(7)
    with vantoenum.open_container(path) as c:
        stream, model = c.openstream("big"), io.BytesIO(data)
        assert isinstance(stream, io.RawIOBase) and stream.readable() and stream.seekable()
        assert not stream.writable() and stream.size == len(data)
        for _ in range(300):
            choice = rng.randrange(4)
            if choice == 0:
                n = rng.choice([0, 1, 100, 2032, 5000, 100000, -1])
                assert stream.read(n) == model.read(n)
            elif choice == 1:
                offset, whence = rng.randrange(-100, len(data) + 100), rng.choice([0, 1, 2])
                if model.tell() * (whence == 1) + len(data) * (whence == 2) + offset < 0:
                    with pytest.raises(ValueError):
                        stream.seek(offset, whence)
                else:
                    assert stream.seek(offset, whence) == model.seek(offset, whence)
            elif choice == 2:
                buffer = bytearray(rng.randrange(3000))
                expected = bytearray(len(buffer))
                assert stream.readinto(buffer) == model.readinto(expected) and buffer == expected
            assert stream.tell() == model.tell()
        assert io.BufferedReader(c.openstream("big")).read() == data
        with c.openstream("Sub/small") as small:
            assert small.readline() == b"small\n" and list(small) == []
        assert small.closed


def test_a_stream_keeps_its_container_alive_and_fails_once_it_is_closed(tmp_path):
    path = written(tmp_path, "portable64")
    stream = vantoenum.open_container(path).openstream("Sub/small")
    assert stream.read() == b"small\n"            # the container object went out of scope
    c = vantoenum.open_container(path)
    stream = c.openstream("big")
    c.close()
    c.close()
    for use in (stream.read, lambda: stream.seek(0), stream.tell, lambda: c.read("big"), lambda: c.listdir(),
                lambda: c.get_type("big"), lambda: c.openstream("big"), lambda: c.__enter__()):
        with pytest.raises(vantoenum.Error):
            use()


@pytest.mark.parametrize("form", ["portable32", "portable64", "folder"])
def test_writing(tmp_path, form):
    path = written(tmp_path, form)
    with vantoenum.open_container(path, writable=True) as w:
        w.write(["Sub", "small"], b"replaced")
        w.write("New/Deep/stream", bytearray(b"made with its storages"))
        w.remove("Sub/Deeper")
        w.remove("big")
        with pytest.raises(KeyError):
            w.remove("big")
        w.commit()
    expected = {k: v for k, v in TREE.items() if k != "big" and not k.startswith("Sub/Deeper")}
    expected.update({"Sub/small": b"replaced", "New/Deep/stream": b"made with its storages"})
    with vantoenum.open_container(path) as c:
        assert {"/".join(p): c.read(p) for p in c.listdir()} == expected
        with pytest.raises(vantoenum.Error):
            c.write("x", b"read only")
    if form != "folder":
        # Portable containers opened for writing keep changes in the log: an exception leaving the block drops them.
        with pytest.raises(ZeroDivisionError):
            with vantoenum.open_container(path, writable=True) as w:
                w.write("dropped", b"x")
                1 / 0
        assert not vantoenum.open_container(path).exists("dropped")


def test_conversion_as_the_tool_converts(tools, tmp_path):
    for form, source in every_form(tmp_path):
        for to in ("portable32", "portable64", "folder"):
            ours, theirs = tmp_path / f"{form}-to-{to}", tmp_path / f"{form}-to-{to}-by-tool"
            vantoenum.convert_container(source, ours, to)
            tools.run("vantoinfo", "container", "convert", source, theirs, "--to", to)
            with vantoenum.open_container(ours) as a, vantoenum.open_container(theirs) as b:
                assert a.form == b.form == to
                assert a.listdir(True, True) == b.listdir(True, True)
                assert {"/".join(p): a.read(p) for p in a.listdir()} == TREE
    with pytest.raises(FileExistsError):
        vantoenum.convert_container(source, ours, "folder")
    with pytest.raises(NotImplementedError):
        vantoenum.convert_container(source, tmp_path / "new.cfb", "compound")
    with pytest.raises(ValueError):
        vantoenum.convert_container(source, tmp_path / "new.x", "cfb")
    with pytest.raises(FileNotFoundError):
        vantoenum.convert_container(tmp_path / "missing", tmp_path / "new.y", "folder")


def test_creating(tmp_path):
    with pytest.raises(FileExistsError):
        vantoenum.create_container(written(tmp_path, "folder"), "folder")
    with pytest.raises(NotImplementedError):
        vantoenum.create_container(tmp_path / "a.cfb", "compound")
    with pytest.raises(ValueError):
        vantoenum.create_container(tmp_path / "a", "zip")
    with pytest.raises(vantoenum.Error):
        vantoenum.open_container(gsf_compound(tmp_path), writable=True)   # compound files only through convert
    with vantoenum.create_container(tmp_path / "empty.db") as w:
        assert w.form == "portable32" and w.listdir() == []


@pytest.mark.parametrize("name", sorted(p.name for p in DAMAGED.glob("*.cfb")))
def test_damaged_compound_files(name):
    with pytest.raises(vantoenum.DamagedFileError) as caught:
        vantoenum.open_container(DAMAGED / name)
    assert "damaged" in str(caught.value)


def test_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        vantoenum.open_container(tmp_path / "missing")
    foreign = tmp_path / "foreign.txt"
    foreign.write_text("neither compound file, folder nor database\n")
    with pytest.raises(vantoenum.DamagedFileError, match="not a container"):
        vantoenum.open_container(foreign)
    damaged = written(tmp_path, "portable32")
    damaged.write_bytes(damaged.read_bytes()[:5000])
    with pytest.raises(vantoenum.DamagedFileError):
        with vantoenum.open_container(damaged) as c:
            c.listdir()
    with vantoenum.open_container(written(tmp_path, "portable64")) as c:
        for use in (c.read, c.openstream, c.get_size):
            with pytest.raises(KeyError):
                use("Sub/missing")
        with pytest.raises(KeyError):
            c.read(["nothing", "here"])
        with pytest.raises(TypeError):
            c.get_size("Sub")
        with pytest.raises(IsADirectoryError):
            c.openstream("Sub")
        with pytest.raises(IsADirectoryError):
            c.read("Sub/Deeper")
        for wrong in (1, b"big", None, ["Sub", 2]):
            with pytest.raises(TypeError):
                c.read(wrong)
        with pytest.raises(vantoenum.Error):
            c.remove("big")                                             # opened for reading
