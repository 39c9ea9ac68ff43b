"""The README's first conversion and first look, as written: its run command's two conversions
of the shipped examples into out/ of a temporary directory must make the daily files the
README lists, and each command of its first look must run there with status 0, the listing
beginning with the lines the README shows (up to the "..." where it cuts them).

    readme_doc_test.py SOURCE_DIR CONVERTER INSPECT"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = CONVERTER = INSPECT = None


def readme():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return f.read()


def section(title):
    return readme().split(f"## {title}\n", 1)[1].split("\n## ", 1)[0]


def blocks(text, language=None):
    """The fenced code blocks of `text`, of the language given (any when None)."""
    found, lines, inside = [], None, None
    for line in text.splitlines():
        if inside is None and line.startswith("```"):
            inside, lines = line[3:].strip(), []
        elif inside is not None and line == "```":
            if language is None or inside == language:
                found.append("\n".join(lines) + "\n")
            inside = None
        elif inside is not None:
            lines.append(line)
    return found


def program(word):
    """The build's program for a word of a README command, the word itself otherwise."""
    return {"./build/Brisel_Converter": CONVERTER,
            "./build/Brisel_Inspect": INSPECT}.get(word, word)


class FirstSteps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.work = cls.directory.name
        command = readme().split("<!-- run command -->", 1)[1]
        command = blocks(command, "sh")[0]
        conversions = re.findall(r"\./build/Brisel_Converter (\S+) (\S+) out", command)
        assert len(conversions) == 2, command
        os.mkdir(os.path.join(cls.work, "out"))
        for config, tree in conversions:
            done = subprocess.run([CONVERTER, os.path.join(SOURCE, config),
                                   os.path.join(SOURCE, tree), "out"], cwd=cls.work,
                                  capture_output=True, timeout=120)
            assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_the_first_conversion_makes_the_daily_files_it_lists(self):
        listed = blocks(section("A first conversion"), "")[1].split()
        made = sorted(os.path.join("out", "2017", name)
                      for name in os.listdir(os.path.join(self.work, "out", "2017")))
        self.assertEqual(sorted(listed), made)

    def test_each_command_of_the_first_look_runs(self):
        commands = [line.split("#", 1)[0].strip()
                    for line in blocks(section("A first look"), "sh")[0].splitlines()]
        self.assertEqual(len(commands), 3)
        for command in commands:
            with self.subTest(command):
                words = [program(word) for word in shlex.split(command)]
                done = subprocess.run(words, cwd=self.work, capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                if words[1:] == ["out"]:
                    # The README shows the start of one file's listing, lines cut at "...".
                    shown = blocks(section("A first look"), "")[0].splitlines()
                    got = done.stdout.decode().splitlines()
                    self.assertIn(shown[0], got)
                    start = got.index(shown[0])
                    self.assertGreater(len(shown), 3)
                    for line, want in zip(got[start:], shown):
                        want = want.removesuffix(" ...")
                        self.assertEqual(line[:len(want)], want)
        self.assertTrue(os.path.getsize(os.path.join(self.work, "roof.svg")) > 0)


if __name__ == "__main__":
    SOURCE, CONVERTER, INSPECT = (os.path.abspath(path) for path in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main()
