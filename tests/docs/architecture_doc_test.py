"""ARCHITECTURE.md is a true map of the repository: every room of it (each directory down to
two levels, and every directory under src/) is named there as `room/`; every room, file and
path it names in backticks is there; and every type, routine or test it names in backticks
appears in the code (the Markdown documents do not count, so a name that lives on only in the
documents is caught).

    architecture_doc_test.py SOURCE_DIR

The checks run on the source tree, then on small doctored trees in a temporary directory,
which each must fail for the fault they were given."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

MAP = "ARCHITECTURE.md"
CODE = re.compile(r"`([^`\n]+)`")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:(?:::|\.)[A-Za-z_][A-Za-z0-9_]*)*(?:\(\))?")
# Where names are looked for: the code, its tests, tools and build files; never a document, a
# picture or data.
SKIPPED = re.compile(r".*\.(md|png|svg|1)$|.*(?<!CMakeLists)\.txt$|fuzz/(corpus|regressions)/|"
                     r"examples/(binary|std)/")
# What a walk of a tree without git leaves out: what builds and runs leave behind.
GENERATED = re.compile(r"^(\.git|__pycache__|\.pytest_cache|\.mypy_cache|build.*|.*\.egg-info)$")


def tracked_files(source):
    """The files of the tree, relative to it: git's list in a clone, else a walk of the tree
    that leaves out what builds and runs make."""
    if os.path.exists(os.path.join(source, ".git")):
        done = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
        if done.returncode == 0:
            return [name for name in done.stdout.decode().split("\0")
                    if name and os.path.exists(os.path.join(source, name))]
    found = []
    for top, directories, files in os.walk(source):
        directories[:] = [d for d in directories if not GENERATED.match(d)
                          and not (top == source and d == "out")]
        found += [os.path.relpath(os.path.join(top, name), source) for name in files]
    return found


def rooms(files):
    """Each directory that holds a file, down to two levels, and every directory under src/,
    as "a/b/"."""
    found = set()
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            if depth <= 2 or parts[0] == "src":
                found.add("/".join(parts[:depth]) + "/")
    return found


def words_of_code(source, files):
    words = set()
    for name in files:
        if SKIPPED.match(name):
            continue
        try:
            with open(os.path.join(source, name), encoding="utf-8") as f:
                words.update(re.findall(r"\w+", f.read()))
        except (UnicodeDecodeError, OSError):
            continue
    return words


def faults(source):
    """What the map of the tree at `source` gets wrong, one line each."""
    with open(os.path.join(source, MAP), encoding="utf-8") as f:
        text = f.read()
    files = tracked_files(source)
    present = rooms(files)
    tops = {name.split("/")[0] for name in files}
    words = words_of_code(source, files)
    named = set()
    found = []
    for code in dict.fromkeys(CODE.findall(text)):
        if code.endswith("/") and re.fullmatch(r"[\w.\-][\w.\-/]*", code):
            named.add(code)
            if not os.path.isdir(os.path.join(source, code)):
                found.append(f"the map names the room {code}, which is not there")
        elif "/" in code and re.fullmatch(r"[\w.\-/]+", code) and code.split("/")[0] in tops:
            if not os.path.exists(os.path.join(source, code)):
                found.append(f"the map names {code}, which is not there")
        elif IDENTIFIER.fullmatch(code) and (re.search(r"[A-Z_]", code) or "." in code):
            for part in re.split(r"::|\.", code.removesuffix("()")):
                if part not in words:
                    found.append(f"the map names {code}, but {part} is nowhere in the code")
                    break
    for room in sorted(present - named):
        found.append(f"{room} is a room the map does not name")
    return found


class TheSourceTree(unittest.TestCase):
    def test_the_map_names_every_room_and_only_what_is_there(self):
        self.assertGreater(len(rooms(tracked_files(SOURCE))), 20)
        self.assertEqual(faults(SOURCE), [])


class DoctoredTrees(unittest.TestCase):
    """Each map holds one fault; the check must name it, and a sound map must pass."""

    FILES = {"src/a/x.h": "int Alpha();\n", "src/a/deep/y.h": "int Beta();\n",
             "tools/t.py": "import brisel\n\n\ndef gamma_ray(): pass\n",
             "docs/g.md": "Delta, only documented\n",
             "build-test/CMakeCache.txt": "made by a build\n"}
    SOUND = ("`src/` `src/a/` `src/a/deep/` `tools/` `docs/`: `src/a/x.h` has `Alpha`, "
             "`Alpha::Beta()` is `Beta`'s, `tools/t.py` has `brisel.gamma_ray`; "
             "`out/2017/x.spe` and `/etc/brisel/` are no rooms of the tree")
    CASES = [
        ("sound", SOUND, []),
        ("a room left out", SOUND.replace("`src/a/deep/` ", ""),
         ["src/a/deep/ is a room the map does not name"]),
        ("a room that is not there", SOUND + " `src/c/`",
         ["the map names the room src/c/, which is not there"]),
        ("a file that is not there", SOUND + " `src/a/z.h`",
         ["the map names src/a/z.h, which is not there"]),
        ("a routine that is not there", SOUND + " `Epsilon`",
         ["the map names Epsilon, but Epsilon is nowhere in the code"]),
        ("a qualified name whose member is not there", SOUND + " `Walk::Zeta`",
         ["the map names Walk::Zeta, but Walk is nowhere in the code"]),
        ("a name that only a document holds", SOUND + " `Delta`",
         ["the map names Delta, but Delta is nowhere in the code"]),
    ]

    def test_each_fault_is_named(self):
        for fault, text, expected in self.CASES:
            with self.subTest(fault), tempfile.TemporaryDirectory() as tree:
                for name, content in {**self.FILES, MAP: text}.items():
                    os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                    with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                        f.write(content)
                self.assertEqual(faults(tree), expected)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
