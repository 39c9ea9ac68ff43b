"""Builds the extension brisel._zen from Brisel's own C++ time and solar module, which lies in
../src beside this directory: the package builds from the project's source tree."""
import os

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "src"))
# The time module and the two pieces of the platform layer it uses (the local clock of its
# current-time option, and the report its calendar errors are printed through).
MODULE_SOURCES = ["zen/calendar.cpp", "zen/solar.cpp", "platform/clock.cpp",
                  "platform/system_reason.cpp"]
# The quality rule adds the inspector's rule and the two helpers it uses.
QUALITY_SOURCES = MODULE_SOURCES + ["inspect/quality/quality_flags.cpp",
                                    "inspect/common/entry_time.cpp",
                                    "inspect/common/spectrum_statistics.cpp"]


class BuildWithIncludeRoot(build_ext):
    """The module's headers include each other as <brisel/...>: a directory in the build tree
    where brisel stands for the source directory."""

    def build_extensions(self):
        root = os.path.join(os.path.abspath(self.build_temp), "include")
        os.makedirs(root, exist_ok=True)
        link = os.path.join(root, "brisel")
        if not os.path.lexists(link):
            os.symlink(SOURCE, link)
        for extension in self.extensions:
            extension.include_dirs.append(root)
            extra = QUALITY_SOURCES if extension.name == "brisel._quality" else MODULE_SOURCES
            extension.sources += [os.path.join(SOURCE, s) for s in extra]
        super().build_extensions()


missing = [s for s in QUALITY_SOURCES if not os.path.exists(os.path.join(SOURCE, s))]
if missing:
    raise SystemExit(f"brisel: the C++ sources are not at {SOURCE} ({', '.join(missing)}); "
                     "build from Brisel's source tree: pip install ./python")

setup(
    ext_modules=[Extension(
        "brisel._zen",
        # The module's own sources are added at build time: setup() takes no path outside this
        # directory.
        sources=["src/zen_module.cpp"],
        include_dirs=[SOURCE],
        language="c++",
        extra_compile_args=["-std=c++20", "-Wall", "-Wextra"],
    ), Extension(
        "brisel._quality",
        sources=["src/quality_module.cpp"],
        include_dirs=[SOURCE],
        language="c++",
        extra_compile_args=["-std=c++20", "-Wall", "-Wextra"],
    )],
    cmdclass={"build_ext": BuildWithIncludeRoot},
)
