"""Builds the extension brisel._native from Brisel's own C++ code, which lies in ../src beside
this directory: the package builds from the project's source tree.

The project's code is first compiled into a static library (every source of the rooms the
bindings draw on, in parallel), of which the linker takes only what the bindings use; the
bindings in src/ are the extension. SHA-256 digests come from Debian's nettle (nettle-dev)."""
import concurrent.futures
import glob
import os

from setuptools import Extension, setup
from setuptools.command.build_clib import build_clib
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "src"))
# The rooms of the project's code that the bindings use, with what those rooms use; the
# Windows implementations of the platform layer are left out.
ROOMS = ["platform", "config", "zen", "record", "inspect/common", "inspect/export",
         "inspect/quality"]
# (No debugging information: it would take most of the build's time and of the module.)
COMPILE_ARGS = ["-std=c++20", "-Wall", "-Wextra", "-g0", "-DBRISEL_HAVE_NETTLE"]


def project_sources():
    found = []
    for room in ROOMS:
        found += sorted(p for p in glob.glob(os.path.join(SOURCE, room, "*.cpp"))
                        if not p.endswith("_windows.cpp"))
    return found


def include_root(build_temp):
    """The project's public headers include each other as <brisel/...>: a directory in the
    build tree where brisel stands for the source directory."""
    root = os.path.join(os.path.abspath(build_temp), "include")
    os.makedirs(root, exist_ok=True)
    link = os.path.join(root, "brisel")
    if not os.path.lexists(link):
        os.symlink(SOURCE, link)
    return root


class BuildProjectLibrary(build_clib):
    """The static library of the project's code, its sources compiled side by side."""

    def build_libraries(self, libraries):
        # (The sources lie outside this directory, which setup() takes no path of: they are
        # found here.)
        for name, info in libraries:
            includes = [SOURCE, include_root(self.build_temp)]

            def compile_one(source):
                return self.compiler.compile([source], output_dir=self.build_temp,
                                             include_dirs=includes,
                                             extra_postargs=info["cflags"])[0]

            workers = os.cpu_count() or 1
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                objects = list(pool.map(compile_one, project_sources()))
            self.compiler.create_static_lib(objects, name, output_dir=self.build_clib)


class BuildWithIncludeRoot(build_ext):
    """The extension, its sources compiled side by side."""

    def build_extensions(self):
        root = include_root(self.build_temp)
        for extension in self.extensions:
            extension.include_dirs.append(root)
        one_by_one = self.compiler.compile

        def side_by_side(sources, *arguments, **options):
            with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
                made = pool.map(lambda s: one_by_one([s], *arguments, **options), sources)
                return [target for objects in made for target in objects]

        self.compiler.compile = side_by_side
        super().build_extensions()


if not os.path.exists(os.path.join(SOURCE, "record", "record.h")):
    raise SystemExit(f"brisel: the C++ sources are not at {SOURCE}; build from Brisel's source "
                     "tree: pip install ./python")

setup(
    libraries=[("brisel_native_code", {"sources": [], "cflags": COMPILE_ARGS})],
    ext_modules=[Extension(
        "brisel._native",
        sources=["src/native_module.cpp", "src/zen_binding.cpp", "src/daily_binding.cpp",
                 "src/export_binding.cpp", "src/quality_binding.cpp"],
        include_dirs=[SOURCE],
        language="c++",
        extra_compile_args=COMPILE_ARGS,
        # After the project's library on the command line, which needs it.
        extra_link_args=["-lnettle"],
    )],
    cmdclass={"build_clib": BuildProjectLibrary, "build_ext": BuildWithIncludeRoot},
)
