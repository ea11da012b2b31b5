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

Every call that reads or writes a file releases the GIL. An object serialises its own calls, but a sequence of
calls (an iteration, a read after a seek) from several threads needs the caller's lock.
"""

from collections.abc import ItemsView, KeysView, MutableMapping, ValuesView
import os
from typing import Iterator, Optional, Tuple, Union

from ._errors import DamagedFileError, Error
from . import _native
from ._native import Database, DatabaseIterator

__all__ = [
    "Error", "DamagedFileError",
    "Database", "open_database", "check_database",
]

__version__ = "1.0.0"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview, str]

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
