"""Project versions against `vantoinfo project` and `vantoinfo project --explain --json`, and the errors."""

import json
from pathlib import Path

import pytest

import vantoenum

UTF16_PROJECT = b"\xff\xfe" + 'VANTO_Version="4.5 x64"\r\n'.encode("utf-16-le")


def legacy_container(lines):
    def write(path):
        with vantoenum.create_container(path, "portable32") as w:
            w.write("VantoVersion", lines)
    return write


PROJECTS = [
    # file name, content (bytes, or a function that writes the file), the fields
    ("Model.vanto", b'[Project]\nVANTO_Version="4.96.4.6 x64"\n', (4, 96, 4, 6, "Unicode", "x64")),
    ("short.vanto", b'VANTO_Version="4.5"\n', (4, 5, 0, 0, "Unicode", "x86")),
    ("commented.vanto", b'[P]\n; VANTO_Version="4.6.1.2 x64"\n', (4, 6, 1, 2, "Unicode", "x64")),
    ("NoKey.vanto", b'[Project]\nName="a"\n', (4, 0, None, None, "ASCII", "x86")),
    ("wide.vanto", UTF16_PROJECT, (4, 0, None, None, "ASCII", "x86")),
    ("legacy.prj", legacy_container(b"3.5\nunicode\nx64\n"), (3, 5, None, None, "Unicode", "x64")),
    # A carriage return left in a line: the flavour and the platform fall back.
    ("legacy-crlf.prj", legacy_container(b"3.5\r\nunicode\r\nx64\r\n"), (3, 5, None, None, "ASCII", "x86")),
    ("old.vantopack", b"", (3, 8, None, None, "ASCII", "x86")),
    ("Mod\u00e8le \U0001F600.vanto", b'VANTO_Version="4.96.4.6 x64"\n', (4, 96, 4, 6, "Unicode", "x64")),
]


@pytest.mark.parametrize("name, content, fields", PROJECTS, ids=[p[0] for p in PROJECTS])
def test_project_version_and_explanation_as_the_tool_gives_them(tools, tmp_path, name, content, fields):
    path = tmp_path / name
    content(path) if callable(content) else path.write_bytes(content)
    v = vantoenum.project_version(path)
    assert tuple(v) == fields and (v.major, v.release, v.flavor, v.platform) == (fields[0], fields[2], fields[4], fields[5])
    assert tools.out("vantoinfo", "project", path).decode() == f"{path}: {v}\n"
    explained = vantoenum.explain_project(path)
    assert explained == json.loads(tools.out("vantoinfo", "project", "--explain", "--json", path))
    assert explained["File"] == str(path) and isinstance(explained["Defaults"], list) and explained["Reader"]


def test_str_of_a_version():
    assert str(vantoenum.ProjectVersion(4, 5, 2, 11, "Unicode", "x64")) == "4.5.2.11 Unicode x64"
    assert str(vantoenum.ProjectVersion(4, 0, None, None, "ASCII", "x86")) == "4.0 ASCII x86"


def test_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        vantoenum.project_version(tmp_path / "Missing.vanto")
    with pytest.raises(IsADirectoryError):
        vantoenum.explain_project(tmp_path)
    (tmp_path / "Model.vanto.bak").write_bytes(b'VANTO_Version="4.5"')
    with pytest.raises(vantoenum.UnrecognisedProjectError, match="not a project file"):
        vantoenum.project_version(tmp_path / "Model.vanto.bak")
    with pytest.raises(NotImplementedError):
        vantoenum.installations()
    with pytest.raises(NotImplementedError):
        vantoenum.installation_to_start(tmp_path / "Model.vanto.bak")


DAMAGED_COMPOUND = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "damaged_compound_files"


def sound_container_without_release(path):
    with vantoenum.create_container(path, "portable64") as w:
        w.write("Sub/Other", b"no release here")


def cut_container(path):
    legacy_container(b"3.5\nunicode\nx64\n")(path)
    path.write_bytes(path.read_bytes()[:5000])


NOT_PROJECTS = [
    # file name, how it is made, the exception: a sound file that holds no release is no damaged file
    ("notes.txt", lambda p: p.write_bytes(b"neither a container nor a project\n"), vantoenum.UnrecognisedProjectError),
    ("empty.prj", lambda p: p.write_bytes(b""), vantoenum.UnrecognisedProjectError),
    ("other.prj", sound_container_without_release, vantoenum.UnrecognisedProjectError),
    ("cut.prj", cut_container, vantoenum.DamagedFileError),
    ("damaged.prj", lambda p: p.write_bytes(sorted(DAMAGED_COMPOUND.glob("*.cfb"))[0].read_bytes()),
     vantoenum.DamagedFileError),
]


@pytest.mark.parametrize("name, make, kind", NOT_PROJECTS, ids=[p[0] for p in NOT_PROJECTS])
def test_a_sound_file_without_release_is_unrecognised_and_a_damaged_one_damaged(tmp_path, name, make, kind):
    path = tmp_path / name
    make(path)
    for call in (vantoenum.project_version, vantoenum.explain_project):
        with pytest.raises(kind) as caught:
            call(path)
        assert type(caught.value) is kind and isinstance(caught.value, vantoenum.Error)
        assert isinstance(caught.value, ValueError) == (kind is vantoenum.UnrecognisedProjectError)
        assert str(path) in str(caught.value)
