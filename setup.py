"""Builds the Python packages' wheel (see pyproject.toml): the pure-Python
packages under python/, plus the C libraries of dq_controller in both sine and
cosine variants and its generated modules, built by CMake from this tree.

The libraries come from the CMake targets dq_controller and
dq_controller_exact, configured with the build's own settings
(cmake/BlockArithmetic.cmake), so they are the same libraries the CMake build
makes and give the same bits. CMake runs in build/python/cmake; nothing is
fetched (offline with --no-build-isolation and Debian's setuptools and wheel).
Set CMAKE to use another cmake than the one on PATH.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without the wheel package: no bdist_wheel to adjust
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "python")  # beside the CMake presets' trees
VARIANTS = ("libm", "exact")
# Everything but the libraries and the Python package's generated modules is off.
CMAKE_OPTIONS = ["-DCMAKE_BUILD_TYPE=Release", "-DDQ_SINCOS=libm", "-DDQ_BUILD_PYTHON=ON",
                 "-DDQ_BUILD_TESTS=OFF", "-DDQ_BUILD_BENCH=OFF", "-DDQ_BUILD_HOST=OFF",
                 "-DDQ_BUILD_TRAJECTORY=OFF", "-DDQ_BUILD_FMU=OFF", "-DDQ_BUILD_SINCOS_CHECK=OFF"]


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(dq_current_block VERSION ([0-9]+\.[0-9]+\.[0-9]+)", f.read(), re.M)
    if not match:
        sys.exit("setup.py: no 'project(dq_current_block VERSION x.y.z' in CMakeLists.txt")
    return match.group(1)


VERSION = project_version()
MAJOR = VERSION.split(".")[0]


def library_files(variant):
    """(file the CMake build makes, name in the package) of a variant's library."""
    stem = "dq_controller" if variant == "libm" else "dq_controller_" + variant
    if sys.platform == "win32":
        return stem + ".dll", stem + ".dll"
    if sys.platform == "darwin":
        return "lib%s.%s.dylib" % (stem, VERSION), "lib%s.%s.dylib" % (stem, MAJOR)
    return "lib%s.so.%s" % (stem, VERSION), "lib%s.so.%s" % (stem, MAJOR)


class build_py_with_libraries(build_py):
    """build_py, then the C libraries and the generated modules into the package."""

    def run(self):
        super().run()
        cmake = os.environ.get("CMAKE", "cmake")
        tree = os.path.join(HERE, BUILD_BASE, "cmake")
        targets = ["dq_controller", "dq_controller_exact", "dq_python_package"]
        jobs = str(min(os.cpu_count() or 1, 6))
        for command in ([cmake, "-S", HERE, "-B", tree] + CMAKE_OPTIONS,
                        [cmake, "--build", tree, "--target"] + targets + ["-j", jobs]):
            self.announce(" ".join(command), level=2)
            try:
                subprocess.run(command, check=True)
            except (OSError, subprocess.CalledProcessError) as e:
                sys.exit("setup.py: %s failed: %s" % (command[:2], e))
        package = os.path.join(self.build_lib, "dq_controller")
        libraries = {}
        for variant in VARIANTS:
            built, name = library_files(variant)
            shutil.copyfile(os.path.join(tree, built), os.path.join(package, name))
            libraries[variant] = name
        shutil.copyfile(os.path.join(tree, "python", "dq_controller", "_contract.py"),
                        os.path.join(package, "_contract.py"))
        with open(os.path.join(package, "_build.py"), "w", encoding="utf-8") as f:
            f.write("# Written by setup.py; do not edit.\n"
                    "# The libraries carried in this package, by sine and cosine variant.\n"
                    "LIBRARIES = %r\nVERSION = %r\n" % (libraries, VERSION))


class BinaryDistribution(Distribution):
    """The wheel carries native libraries: a platform wheel, installed into platlib."""

    def has_ext_modules(self):
        return True


commands = {"build_py": build_py_with_libraries}
if bdist_wheel is not None:
    class bdist_wheel_any_python(bdist_wheel):
        """Loaded through ctypes, the libraries fit every Python 3 of the platform."""

        def get_tag(self):
            _python, _abi, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = bdist_wheel_any_python

os.makedirs(os.path.join(HERE, BUILD_BASE), exist_ok=True)
setup(
    version=VERSION,
    cmdclass=commands,
    distclass=BinaryDistribution,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
