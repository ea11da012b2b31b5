"""vantoenum: database files, legacy project containers and project versions, through the native core.

Databases, in the manner of the dbm modules::

    with vantoenum.open_database("data.db", "c", log=True) as db:
        db[b"key"] = b"value"

Containers, in the manner of olefile::

    with vantoenum.open_container("model.vpj") as c:
        for path in c.listdir():
            print("/".join(path), c.get_size(path))

Projects::

    print(vantoenum.project_version("model.vanto"))     # 4.5.2.11 Unicode x64

Installations (Windows), narrowed as `vantoinfo list` narrows them::

    newest = vantoenum.installations("[4.5,5.0)", platform="x64", latest=True)

Every call that reads or writes a file releases the GIL. An object serialises its own calls, but a sequence of
calls (an iteration, a read after a seek) from several threads needs the caller's lock.
"""

from collections.abc import ItemsView, KeysView, MutableMapping, ValuesView
import io
import json
import os
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from ._errors import DamagedFileError, Error, UnrecognisedProjectError
from . import _native
from ._native import Container, Database, DatabaseIterator

__all__ = [
    "Error", "DamagedFileError", "UnrecognisedProjectError",
    "Database", "open_database", "check_database",
    "Container", "ContainerStream", "open_container", "create_container", "convert_container",
    "ProjectVersion", "project_version", "explain_project",
    "Installation", "VersionRange", "filter_installations", "installations", "installation_to_start",
]

__version__ = _native.__version__

for _kind in (Container, Database, DatabaseIterator):
    _kind.__module__ = __name__
del _kind

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview, str]
ElementPath = Union[str, Sequence[str]]

# The kinds of walk of Database._iterate.
_KEYS, _VALUES, _ITEMS = 0, 1, 2


class _DatabaseValues(ValuesView):
    """The values of a database, read in one walk of the file."""

    __slots__ = ()

    def __iter__(self) -> Iterator[bytes]:
        return self._mapping._iterate(_VALUES)


class _DatabaseItems(ItemsView):
    """The (key, value) pairs of a database, read in one walk of the file."""

    __slots__ = ()

    def __iter__(self) -> Iterator[Tuple[bytes, bytes]]:
        return self._mapping._iterate(_ITEMS)


def _keys(self: Database) -> KeysView:
    """A view of the keys (bytes), in the file's order."""
    return KeysView(self)


def _values(self: Database) -> ValuesView:
    """A view of the values (bytes), in the order of keys()."""
    return _DatabaseValues(self)


def _items(self: Database) -> ItemsView:
    """A view of the (key, value) pairs, in the order of keys()."""
    return _DatabaseItems(self)


def _clear(self: Database) -> None:
    """Removes every record."""
    for key in list(self):
        del self[key]


# The rest of the MutableMapping interface; Database is registered as one below.
Database.keys = _keys
Database.values = _values
Database.items = _items
Database.clear = _clear
for _name in ("pop", "popitem", "setdefault", "update"):
    setattr(Database, _name, getattr(MutableMapping, _name))
del _name
Database._MutableMapping__marker = MutableMapping._MutableMapping__marker  # pop()'s "no default" sentinel
MutableMapping.register(Database)


def open_database(path: PathLike, flag: str = "r", *, offsets: int = 32, block_size: int = 4096,
                  log: bool = False) -> Database:
    """Opens a database file as a MutableMapping of bytes to bytes.

    flag: "r" read only, the file must exist; "w" read and write, it must exist; "c" read and write, created
    when missing; "n" always a new empty file. offsets (32 or 64) and block_size (a power of two) apply to a
    file that is created; an existing file keeps its own.

    With log=True changes wait in a log until commit() (rollback() drops them); close() and leaving a with
    block commit, an exception leaving the block rolls back. Without a log changes go into the file at once.

    Raises FileNotFoundError for a missing file ("r", "w"), PermissionError where the system refuses,
    DamagedFileError for a file that is no database file or is damaged, Error for the engine's other failures.
    """
    return _native.open_database(path, flag, offsets=offsets, block_size=block_size, log=log)


def check_database(path: PathLike) -> "list[str]":
    """The findings of the structural check of a database file (as `vantodb check` lists them); [] when sound.

    The check reads the bytes itself, without the engine, so it also examines files the engine refuses.
    """
    return _native.check_database(path)


# Containers.

class ContainerStream(io.RawIOBase):
    """One stream of a container, open for reading: a readable, seekable binary file object.

    It keeps its container alive; once the container is closed, reading raises Error.
    """

    def __init__(self, handle: Any, name: str) -> None:
        super().__init__()
        self._handle = handle
        self.name = name

    @property
    def size(self) -> int:
        """The size of the stream in bytes."""
        return self._handle.size

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        self._checkClosed()
        return self._handle.readinto(buffer)

    def readall(self) -> bytes:
        self._checkClosed()
        return self._handle.readall()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._checkClosed()
        return self._handle.seek(offset, whence)

    def tell(self) -> int:
        self._checkClosed()
        return self._handle.tell()

    def close(self) -> None:
        if not self.closed:
            self._handle.close()
        super().close()


def _listdir(self: Container, streams: bool = True, storages: bool = False) -> List[List[str]]:
    """Every path of the container as a list of names, as olefile's listdir gives them: depth first, the
    elements of each storage sorted by name; streams and/or storages, never the root."""
    return sorted(names for names, is_stream, _ in self._walk() if (streams if is_stream else storages))


def _openstream(self: Container, path: ElementPath) -> ContainerStream:
    """The stream at path as a readable, seekable binary file object (io.RawIOBase).

    path: "A/B/C" or ["A", "B", "C"]. A missing element raises KeyError, a storage IsADirectoryError."""
    return ContainerStream(self._open(path), path if isinstance(path, str) else "/".join(path))


Container.listdir = _listdir
Container.openstream = _openstream


def open_container(path: PathLike, writable: bool = False) -> Container:
    """Opens a container of any form: a compound file, a folder tree or a portable database file (either variant).

    With writable=True a portable container or a folder is opened for writing (changes to a portable container
    wait in its log until commit() or close(); an exception leaving a with block drops them). Compound files
    are read only here.

    Raises FileNotFoundError, PermissionError, DamagedFileError for a damaged file or one of no container form,
    Error for the library's other failures.
    """
    return _native.open_container(path, writable)


def create_container(path: PathLike, form: str = "portable32") -> Container:
    """Makes a new, empty container at path (which must not exist: FileExistsError), open for writing.

    form: "portable32", "portable64" or "folder" ("compound" only on Windows: NotImplementedError here).
    A new portable container has no log: every change goes into the file at once.
    """
    return _native.create_container(path, form)


def convert_container(source: PathLike, target: PathLike, to: str) -> None:
    """Converts the container at source into the form `to` at target, as `vantoinfo container convert` does.

    to: a form as Container.form names it ("compound" only on Windows). The target must not exist
    (FileExistsError); it is written beside it and renamed into place only when complete. Names, the tree,
    kinds and stream bytes carry over; a name the target form cannot hold is refused before anything is written.
    """
    _native.convert_container(source, target, to)


# Projects.

class ProjectVersion(NamedTuple):
    """The release a project file needs. release and revision are None when the file does not state them."""

    major: int
    minor: int
    release: Optional[int]
    revision: Optional[int]
    flavor: str     # "Unicode" or "ASCII"
    platform: str   # "x64" or "x86"

    def __str__(self) -> str:
        """As `vantoinfo project` prints it, e.g. "4.5.2.11 Unicode x64"."""
        return f"{_native._release_text(self.major, self.minor, self.release, self.revision)} " \
               f"{self.flavor} {self.platform}"


def project_version(path: PathLike) -> ProjectVersion:
    """The release that the project file at path needs (text project files, legacy containers, packed files).

    Raises FileNotFoundError, PermissionError, UnrecognisedProjectError for a sound file in which no reader
    recognises a release, DamagedFileError for a damaged container.
    """
    return ProjectVersion(*_native._project_version(path))


def explain_project(path: PathLike) -> Dict[str, Any]:
    """The object `vantoinfo project --explain --json` prints: "File", the release's fields as strings, and how
    detection decided: "Reader", "Source" and "Defaults" (a list of the fields that kept a default or fell back,
    and why). Raises as project_version does."""
    return json.loads(_native._explanation_json(path))


# Installations.

VersionRange = _native.VersionRange
VersionRange.__module__ = __name__


class Installation(NamedTuple):
    """One installation, with the properties of `vantoinfo list`. release and revision may be None in records a
    script makes (they count as 0 in a version range)."""

    major: int
    minor: int
    release: Optional[int]
    revision: Optional[int]
    flavor: str              # "Unicode" or "ASCII"
    platform: str            # "x64" or "x86"
    viewer: bool
    installation_free: bool
    path: str


def filter_installations(records: Sequence[Any], version: Union[str, VersionRange, None] = None, *,
                         platform: Optional[str] = None, flavor: Optional[str] = None, viewer: Optional[bool] = None,
                         installation_free: Optional[bool] = None, latest: bool = False) -> List[Any]:
    """The records that pass the filters, in their order: the filtering of installations() and `vantoinfo list`,
    for records a script has (anything with the fields of Installation).

    version: a range as VersionRange reads it ("4.5", "[4.5,5.0)", "[4.5]") or a VersionRange; platform "x64"
    or "x86" and flavor "Unicode" or "ASCII" in any case; viewer and installation_free True or False (None:
    either); latest: only the one with the highest version (the first among equals). ValueError for a malformed
    range or an unknown name.
    """
    records = list(records)
    chosen = _native._filter_installations(records, version, platform, flavor, viewer, installation_free, latest)
    return [records[i] for i in chosen]


def installations(version: Union[str, VersionRange, None] = None, *, platform: Optional[str] = None,
                  flavor: Optional[str] = None, viewer: Optional[bool] = None,
                  installation_free: Optional[bool] = None, latest: bool = False) -> List[Installation]:
    """The installed releases that pass the filters (as filter_installations() applies them), in discovery order.

    Windows only: NotImplementedError elsewhere (after the arguments are checked: ValueError comes first).
    """
    found = _native._installations(version, platform, flavor, viewer, installation_free, latest)
    return [Installation(*fields) for fields in found]


def installation_to_start(path: Optional[PathLike] = None, *, version: Optional[str] = None,
                          flavor: str = "Unicode", platform: str = "x64") -> Optional[str]:
    """The folder of the installation to start, as `vantoinfo start` chooses it, or None when none fits.

    Give exactly one of path (a project file, which states its release, flavour and platform: flavor and
    platform play no part then) and version ("4.5": a project that needs that release of that flavour and
    platform). ValueError for a malformed version, TypeError for both or neither. Windows only:
    NotImplementedError elsewhere (after the arguments are checked, before the project file is read).
    """
    if (path is None) == (version is None):
        raise TypeError("installation_to_start() takes exactly one of path and version")
    if path is not None:
        _native._need_discovery()
        needed = project_version(path)
        major, minor, flavor, platform = needed.major, needed.minor, needed.flavor, needed.platform
    else:
        major, minor, _, _ = _native._parse_version(version)
    return _native._start_folder(major, minor, flavor, platform)
