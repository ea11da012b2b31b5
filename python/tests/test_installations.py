"""Version ranges and the filters of installations(), on records the test makes (discovery needs Windows), and
what needs Windows raising NotImplementedError after the arguments are checked."""

from pathlib import Path
from types import SimpleNamespace

import pytest

import vantoenum
from vantoenum import Installation, VersionRange

RANGES = Path(__file__).resolve().parents[2] / "tests" / "discovery" / "version_ranges.txt"


def range_cases():
    """The table of tests/discovery/version_ranges.txt, which the C++ tests of the discovery layer run too."""
    cases = []
    for line in RANGES.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.strip().startswith("#"):
            continue
        fields = [f.strip() for f in line.split("|")]
        cases.append((fields[0], None, None) if fields[1:] == ["malformed"] else
                     (fields[0], fields[1].split(), fields[2].split()))
    return cases


RANGE_CASES = range_cases()


@pytest.mark.parametrize("text, inside, outside", RANGE_CASES, ids=[c[0] for c in RANGE_CASES])
def test_the_shared_table_of_ranges(text, inside, outside):
    if inside is None:
        with pytest.raises(ValueError, match=r"malformed version range .*\[4\.5,5\.0\)"):
            VersionRange(text)
        return
    r = VersionRange(text)
    again = VersionRange(str(r))
    for v in inside:
        assert v in r and v in again, v
        assert tuple(int(n) for n in v.split(".")) in r, v
    for v in outside:
        assert v not in r and v not in again, v


def test_a_range_object():
    r = VersionRange(" [4.5, 5) ")
    assert (r.low, r.low_inclusive, r.high, r.high_inclusive) == ((4, 5, 0, 0), True, (5, 0, 0, 0), False)
    assert str(r) == "[4.5.0.0,5.0.0.0)" and repr(r) == "VersionRange('[4.5.0.0,5.0.0.0)')"
    bare = VersionRange("4.5")
    assert (bare.low, bare.high, bare.high_inclusive) == ((4, 5, 0, 0), None, False)
    assert (4, 5) in bare and [4, 4, 99] not in bare
    for bad in ("4.5.x", (), (1, 2, 3, 4, 5), (-1,), (2 ** 31,)):
        with pytest.raises(ValueError):
            bad in bare
    for bad in (4.5, None, b"4.5"):
        with pytest.raises(TypeError):
            VersionRange(bad)


def record(path, version, flavor="Unicode", platform="x64", viewer=False, installation_free=False):
    numbers = [int(n) for n in version.split(".")] + [None] * 4
    return Installation(*numbers[:4], flavor, platform, viewer, installation_free, path)


# In discovery order; two copies share the highest version, so that latest must take the first of them.
RECORDS = [
    record("47", "4.7.0.3"), record("45", "4.5.2.11", platform="x86"),
    record("313", "3.13.2.1", flavor="ASCII", platform="x86"), record("45v", "4.5.2.11", platform="x86", viewer=True),
    record("120", "12.0.3.4", installation_free=True), record("120b", "12.0.3.4", platform="x86", installation_free=True),
    record("45n", "4.5", installation_free=True),
]

FILTERS = [
    ({}, "47 45 313 45v 120 120b 45n"),
    ({"version": "4.5"}, "47 45 45v 120 120b 45n"),
    ({"version": VersionRange("[4.5,5.0)")}, "47 45 45v 45n"),
    ({"version": "[4.5]"}, "45n"),                       # a release and revision of None count as 0
    ({"version": "(,4.5)"}, "313"),
    ({"platform": "X64"}, "47 120 45n"),
    ({"flavor": "ascii"}, "313"),
    ({"viewer": True}, "45v"),
    ({"viewer": False, "installation_free": False}, "47 45 313"),
    ({"installation_free": True}, "120 120b 45n"),
    ({"latest": True}, "120"),
    ({"latest": True, "platform": "x86"}, "120b"),
    ({"latest": True, "version": "[4,5)", "installation_free": False}, "47"),
    ({"platform": "x64", "viewer": True}, ""),
]


@pytest.mark.parametrize("criteria, expected", FILTERS, ids=[repr(f[0]) for f in FILTERS])
def test_filters_alone_and_combined(criteria, expected):
    assert [r.path for r in vantoenum.filter_installations(RECORDS, **criteria)] == expected.split()


def test_filters_take_any_record_with_the_fields():
    plain = [SimpleNamespace(**r._asdict()) for r in RECORDS]
    assert vantoenum.filter_installations(iter(plain), "12", latest=True) == [plain[4]]
    assert vantoenum.filter_installations([], latest=True) == []
    with pytest.raises(AttributeError):
        vantoenum.filter_installations([SimpleNamespace(major=4)])
    with pytest.raises(ValueError, match="platform"):
        vantoenum.filter_installations([record("a", "4.5", platform="arm64")])


@pytest.mark.parametrize("criteria, error", [
    ({"version": "4.5.x"}, ValueError), ({"version": "[5,4]"}, ValueError), ({"platform": "amd64"}, ValueError),
    ({"flavor": "wide"}, ValueError), ({"version": 4.5}, TypeError), ({"platform": 64}, TypeError),
])
def test_wrong_criteria(criteria, error):
    with pytest.raises(error):
        vantoenum.filter_installations(RECORDS, **criteria)
    with pytest.raises(error):
        vantoenum.installations(**criteria)   # told before discovery would need Windows


def test_what_needs_windows(tmp_path):
    with pytest.raises(NotImplementedError):
        vantoenum.installations("[4.5,5.0)", platform="x64", latest=True)
    with pytest.raises(NotImplementedError):
        vantoenum.installation_to_start(version="4.5", flavor="ascii", platform="x86")
    project = tmp_path / "Model.vanto"
    project.write_text('VANTO_Version="4.5 x64"\n')
    with pytest.raises(NotImplementedError):
        vantoenum.installation_to_start(project)
    for wrong, error in [({}, TypeError), ({"path": project, "version": "4.5"}, TypeError),
                         ({"version": "[4.5]"}, ValueError), ({"version": "4.5", "flavor": "wide"}, ValueError),
                         ({"path": tmp_path / "Missing.vanto"}, NotImplementedError)]:
        with pytest.raises(error):
            vantoenum.installation_to_start(**wrong)
