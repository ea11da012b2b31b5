"""Shared pieces of the package's tests: the native tools to compare with, and hypothesis' settings.

The tools (vantodb, vantoinfo) come from VANTO_TOOLS_DIR, by default the bin folder of the CMake tree that built
the package (build/python/bin); scripts/test builds them there.
"""

import os
import subprocess
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

REPO = Path(__file__).resolve().parents[2]

settings.register_profile(
    "vanto", database=None, deadline=None, max_examples=40,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
settings.load_profile("vanto")


class Tools:
    def __init__(self, folder: Path) -> None:
        self.folder = folder

    def run(self, tool: str, *args, input: bytes = b"", check: bool = True) -> subprocess.CompletedProcess:
        result = subprocess.run([str(self.folder / tool), *map(str, args)], input=input, capture_output=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{tool} {args} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result

    def out(self, tool: str, *args) -> bytes:
        return self.run(tool, *args).stdout


@pytest.fixture(scope="session")
def tools() -> Tools:
    folder = Path(os.environ.get("VANTO_TOOLS_DIR", REPO / "build" / "python" / "bin"))
    for tool in ("vantodb", "vantoinfo"):
        if not (folder / tool).is_file():
            pytest.fail(f"{folder / tool} is missing: build it (cmake --build build/python --target {tool}) "
                        "or set VANTO_TOOLS_DIR")
    return Tools(folder)
