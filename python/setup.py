"""Builds tovrel._tovrel with CMake (CMakeLists.txt beside this file) from the
program's own transform/ and textfile/, so the module runs the very code the
program runs, with the grapheme-cluster table that code's build writes from
ICU's data. The metadata is in pyproject.toml."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# The program's sources that the module is built from; a source archive
# carries a copy of them in cpp/, a clone has them one folder up.
SOURCES = ("transform", "textfile")
BUNDLED = HERE / "cpp"


def source_root():
    if all((BUNDLED / name).is_dir() for name in SOURCES):
        return BUNDLED
    root = HERE.parent
    if not all((root / name).is_dir() for name in SOURCES):
        sys.exit("tovrel: the program's transform/ and textfile/ are not beside python/; "
                 "build from a clone of the repository or from its source archive")
    return root


def version():
    """The version of the program's CMake project(), which a source archive
    keeps in its PKG-INFO."""
    if source_root() == BUNDLED:
        text = (HERE / "PKG-INFO").read_text(encoding="utf-8")
        return re.search(r"^Version: *(\S+)", text, re.M).group(1)
    text = (HERE.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*tovrel\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("tovrel: CMakeLists.txt names no version in its project()")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build_dir = Path(self.build_temp).resolve() / "cmake"
        generator = "Ninja" if shutil.which("ninja") else "Unix Makefiles"
        cache = build_dir / "CMakeCache.txt"
        if cache.exists() and f"CMAKE_GENERATOR:INTERNAL={generator}" not in cache.read_text():
            shutil.rmtree(build_dir)
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build_dir), "-G", generator,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DTOVREL_SOURCE_DIR={source_root()}",
            f"-DTOVREL_VERSION={version()}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            # The interpreter that runs the build is the one the module is for.
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tovrel", "-j", jobs],
                       check=True)
        built = sorted(build_dir.glob("_tovrel*.so"))
        if len(built) != 1:
            sys.exit(f"tovrel: CMake built {len(built)} modules in {build_dir}, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


class SourceArchive(sdist):
    """A source archive that builds on its own: it carries the program's
    sources the module is built from."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = source_root()
        for name in SOURCES:
            shutil.copytree(root / name, Path(base_dir) / "cpp" / name,
                            ignore=shutil.ignore_patterns("__pycache__"))


setup(
    version=version(),
    ext_modules=[Extension("tovrel._tovrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SourceArchive},
)
