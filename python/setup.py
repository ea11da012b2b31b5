"""Builds vantoenum._native with CMake, as a target of the repository's top-level project.

The extension is compiled from the same sources and with the same flags as the native tools. The CMake tree is
build/python of the repository (VANTO_PYTHON_BUILD_DIR overrides it), so that a second install is incremental.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    """The one version of the project: project(... VERSION x.y.z) of the top-level CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project(... VERSION ...) in " + str(ROOT / "CMakeLists.txt"))
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "vantoenum" / "CMakeLists.txt").is_file():
            raise RuntimeError(
                "the package builds inside the repository: run pip on its python/ folder (in-tree build)")
        build_dir = Path(os.environ.get("VANTO_PYTHON_BUILD_DIR", ROOT / "build" / "python"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release", "-DVANTO_BUILD_PYTHON=ON", "-DVANTO_BUILD_TESTS=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable,
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "vantoenum_python", "-j", jobs])
        built = build_dir / "python" / ("_native" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("vantoenum._native")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
