"""The database as a MutableMapping, against a dict under random operations: both variants, with and without a
log, closed and reopened between operations. With a log the model keeps the committed state and the pending one."""

import itertools

import pytest
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import vantoenum

# Few distinct keys, so that operations meet the same records; values up to beyond a block.
KEYS = st.binary(min_size=1, max_size=3).map(lambda b: bytes(x % 7 + 0x61 for x in b))
VALUES = st.one_of(st.binary(max_size=40), st.binary(min_size=4000, max_size=9000))
counter = itertools.count()


def machine(offsets: int, log: bool, folder_factory):
    class DatabaseAgainstDict(RuleBasedStateMachine):
        @initialize()
        def create(self):
            self.path = folder_factory() / f"model{next(counter)}.db"
            self.db = vantoenum.open_database(self.path, "n", offsets=offsets, block_size=512, log=log)
            self.committed = {}
            self.pending = {}

        @rule(key=KEYS, value=VALUES)
        def store(self, key, value):
            self.db[key] = value
            self.pending[key] = value

        @rule(key=KEYS)
        def delete(self, key):
            if key in self.pending:
                del self.db[key]
                del self.pending[key]
            else:
                with pytest.raises(KeyError):
                    del self.db[key]

        @rule(key=KEYS)
        def fetch(self, key):
            assert self.db.get(key) == self.pending.get(key)
            assert (key in self.db) == (key in self.pending)

        @rule()
        def commit(self):
            self.db.commit()
            self.committed = dict(self.pending)

        @precondition(lambda self: log)
        @rule()
        def rollback(self):
            self.db.rollback()
            self.pending = dict(self.committed)

        @rule(commit=st.booleans())
        def reopen(self, commit):
            if log and not commit:
                # An exception leaving the with block rolls the log back.
                with pytest.raises(ZeroDivisionError):
                    with self.db:
                        1 / 0
                self.pending = dict(self.committed)
            else:
                self.db.close()
                self.committed = dict(self.pending)
            self.db = vantoenum.open_database(self.path, "w", log=log)
            assert self.db.offsets == offsets

        @rule()
        def walk_while_fetching(self):
            # A fetch between steps of the walk must not move it: every key once.
            seen = [key for key in self.db if self.db[key] is not None]
            assert sorted(seen) == sorted(self.pending)

        @invariant()
        def same_records(self):
            assert len(self.db) == len(self.pending)
            assert dict(self.db.items()) == self.pending
            assert sorted(self.db.keys()) == sorted(self.pending)
            assert sorted(self.db.values()) == sorted(self.pending.values())

        def teardown(self):
            if hasattr(self, "db"):
                self.db.close()
                assert vantoenum.check_database(self.path) == []
                with vantoenum.open_database(self.path) as db:
                    assert dict(db.items()) == self.pending

    return DatabaseAgainstDict


@pytest.mark.parametrize("offsets", [32, 64])
@pytest.mark.parametrize("log", [False, True], ids=["no-log", "log"])
def test_mapping_against_dict(offsets, log, tmp_path_factory):
    machine(offsets, log, lambda: tmp_path_factory.mktemp("model")).TestCase().runTest()

