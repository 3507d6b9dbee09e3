# SPDX-License-Identifier: MIT
"""Builds the extension keybox._keybox with CMake for pip (see pyproject.toml).

An installed keybox found by CMake (CMAKE_PREFIX_PATH=<prefix> in the
environment) is linked; without one the module carries its own copy of the
library, built from this checkout. KEYBOX_CMAKE_ARGS adds arguments to the
configure step.
"""
import hashlib
import os
import pathlib
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        args = [f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"]
        args += shlex.split(os.environ.get("KEYBOX_CMAKE_ARGS", ""))
        # One build directory per configuration: a cached find of an installed
        # library must not outlive a change of CMAKE_PREFIX_PATH.
        config = "\0".join([*args, os.environ.get("CMAKE_PREFIX_PATH", "")])
        build = pathlib.Path(self.build_temp).resolve() / (
            "cmake-" + hashlib.sha256(config.encode()).hexdigest()[:12])
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "-S", str(ROOT / "python"), "-B", str(build), *args], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "keybox_python", "-j", jobs],
                       check=True)
        built = next((build / "keybox").glob("_keybox*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("keybox._keybox", sources=[])], cmdclass={"build_ext": CMakeBuild})
