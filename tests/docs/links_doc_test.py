"""The project's Markdown documents hold together: every relative link names a file or
directory that is there, every anchor names a heading of the document it points into, and the
README links every guide and document under docs/ directly, so that each is one click away.

    links_doc_test.py SOURCE_DIR

The checks run on the source tree, then on small doctored trees in a temporary directory,
which each must fail for the fault it was given."""
import os
import re
import sys
import tempfile
import unittest

LINK = re.compile(r"\]\(([^()\s]*)\)")
FENCE = re.compile(r"^(```|~~~)")


def slug(heading):
    """The anchor a heading gets where Markdown is shown (GitHub's rule): lower case, code marks
    and punctuation dropped but for hyphens and underscores, blanks made hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(text):
    """The lines of `text` outside fenced code blocks."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield line


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def anchors(path):
    return {slug(line.lstrip("#")) for line in prose_lines(read(path))
            if re.match(r"#{1,6} ", line)}


def documents(source):
    """The Markdown documents of the project: those at its top, under docs/, and the READMEs of
    its rooms."""
    found = []
    source = os.path.abspath(source)
    for directory in ("", "docs", "python", "fuzz"):
        folder = os.path.join(source, directory)
        if os.path.isdir(folder):
            found += [os.path.join(folder, name) for name in sorted(os.listdir(folder))
                      if name.endswith(".md")]
    return found


def links(path):
    for line in prose_lines(read(path)):
        for target in LINK.findall(line):
            if target and not re.match(r"[a-z]+:", target):
                yield target


def faults(source):
    """What is wrong with the documents of the tree at `source`, one line each."""
    source = os.path.abspath(source)
    found = []
    for document in documents(source):
        name = os.path.relpath(document, source)
        for target in links(document):
            place, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(document), place)) if place \
                else document
            if not os.path.exists(path):
                found.append(f"{name}: the link {target} names nothing")
            elif anchor and path.endswith(".md") and anchor not in anchors(path):
                found.append(f"{name}: the link {target} names no heading there")
    readme = os.path.join(source, "README.md")
    linked = {os.path.normpath(os.path.join(source, target.partition("#")[0]))
              for target in links(readme)} if os.path.exists(readme) else set()
    for document in documents(source):
        if os.path.dirname(document) == os.path.join(source, "docs") and document not in linked:
            found.append(f"README.md does not link {os.path.relpath(document, source)}")
    return found


class TheSourceTree(unittest.TestCase):
    def test_every_link_reaches_its_place_and_every_guide_is_one_click_away(self):
        self.assertGreater(len(documents(SOURCE)), 5)
        self.assertEqual(faults(SOURCE), [])


class DoctoredTrees(unittest.TestCase):
    """Each tree holds one fault; the check must name it, and a sound tree must pass."""

    GUIDE = "# A guide\n\n## Its part\n\n```sh\n# not a heading\n```\n"
    CASES = [
        ("sound", {"README.md": "[g](docs/guide.md) [p](docs/guide.md#its-part)"}, []),
        ("a link to a file that is not there",
         {"README.md": "[g](docs/guide.md) [x](docs/gone.md)"},
         ["README.md: the link docs/gone.md names nothing"]),
        ("an anchor that names no heading",
         {"README.md": "[g](docs/guide.md#its-whole)"},
         ["README.md: the link docs/guide.md#its-whole names no heading there"]),
        ("an anchor that names a comment in a code block",
         {"README.md": "[g](docs/guide.md#not-a-heading)"},
         ["README.md: the link docs/guide.md#not-a-heading names no heading there"]),
        ("a guide the README does not link",
         {"README.md": "no links", "docs/other.md": "[back](guide.md#its-part)"},
         ["README.md does not link docs/guide.md", "README.md does not link docs/other.md"]),
        ("a guide whose link back up is wrong",
         {"README.md": "[g](docs/guide.md) [o](docs/other.md)", "docs/other.md": "[r](README.md)"},
         ["docs/other.md: the link README.md names nothing"]),
    ]

    def test_each_fault_is_named(self):
        for fault, files, expected in self.CASES:
            with self.subTest(fault), tempfile.TemporaryDirectory() as tree:
                os.mkdir(os.path.join(tree, "docs"))
                files = {"docs/guide.md": self.GUIDE, **files}
                for name, text in files.items():
                    with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(sorted(faults(tree)), sorted(expected))


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
