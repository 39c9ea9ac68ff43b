"""tools/commit_subjects.py on small histories made in a temporary directory: it passes what
fits and names each commit that does not, counts characters rather than bytes, leaves the
history before its base alone, passes a tree without history, and fails a history it cannot
check (a shallow clone without the base, a HEAD that does not descend from it).

    commit_subjects_test.py PATH_OF_commit_subjects.py"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None
ENVIRONMENT = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="Brisel tests",
                   GIT_AUTHOR_EMAIL="tests@brisel.invalid", GIT_COMMITTER_NAME="Brisel tests",
                   GIT_COMMITTER_EMAIL="tests@brisel.invalid")


def git(repository, *arguments):
    return subprocess.run(["git", "-C", repository, *arguments], check=True, env=ENVIRONMENT,
                          capture_output=True, text=True).stdout.strip()


def commit(repository, message):
    """A commit with `message` (the whole of it, subject and body); returns its hash."""
    git(repository, "commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", message)
    return git(repository, "rev-parse", "HEAD")


def check(repository, base):
    done = subprocess.run([sys.executable, CHECK, "--base", base, repository],
                          capture_output=True, text=True, env=ENVIRONMENT)
    return done.returncode, done.stdout + done.stderr


class CommitSubjects(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.home = self.directory.name
        ENVIRONMENT["HOME"] = self.home
        self.repository = os.path.join(self.home, "repository")
        os.mkdir(self.repository)
        git(self.repository, "init", "-q")
        # Before the base, a subject far too long: not the check's business.
        commit(self.repository, "x" * 90)
        self.base = commit(self.repository, "The commit the check starts from")

    def tearDown(self):
        self.directory.cleanup()

    def test_each_subject_is_judged_by_its_characters_and_its_line(self):
        cases = [
            ("a subject of 72 characters fits", "s" * 72, 0, None),
            ("one of 72 letters, some of two bytes, fits", "é" * 36 + "e" * 36, 0, None),
            ("a subject and its body fit", "Writer: a subject\n\nA body line\nthat goes on", 0,
             None),
            ("73 characters are too many", "s" * 73, 1, "73 characters"),
            ("73 letters of two bytes are too many", "é" * 73, 1, "73 characters"),
            ("a subject that runs on to a second line", "Writer: a subject\nthat goes on", 1,
             "second line"),
        ]
        for fault, message, status, said in cases:
            with self.subTest(fault):
                git(self.repository, "reset", "-q", "--hard", self.base)
                commit(self.repository, "Tests: a first commit after the base")
                named = commit(self.repository, message)
                commit(self.repository, "Tests: a last commit, after the one under test")
                got, text = check(self.repository, self.base)
                self.assertEqual(got, status, text)
                if said is not None:
                    self.assertIn(named[:7], text)
                    self.assertIn(said, text)

    def test_every_commit_after_the_base_is_checked_merges_included(self):
        git(self.repository, "checkout", "-q", "-b", "side")
        side = commit(self.repository, "A side commit whose subject is much, much longer than "
                                       "any subject should be")
        git(self.repository, "checkout", "-q", "-")
        commit(self.repository, "A commit on the main line")
        git(self.repository, "merge", "-q", "--no-ff", "-m", "Merge the side line", "side")
        status, text = check(self.repository, self.base)
        self.assertEqual(status, 1, text)
        self.assertIn(side[:7], text)

    def test_a_tree_without_history_says_so_and_passes(self):
        tree = os.path.join(self.home, "tarball")
        os.mkdir(tree)
        status, text = check(tree, self.base)
        self.assertEqual(status, 0, text)
        self.assertIn("no git history", text)

    def test_a_history_that_cannot_be_checked_fails(self):
        commit(self.repository, "A commit after the base")
        commit(self.repository, "Another one")
        shallow = os.path.join(self.home, "shallow")
        subprocess.run(["git", "clone", "-q", "--depth", "1", "file://" + self.repository,
                        shallow], check=True, env=ENVIRONMENT, capture_output=True)
        status, text = check(shallow, self.base)
        self.assertEqual(status, 1, text)
        self.assertIn("shallow", text)
        git(self.repository, "checkout", "-q", "--orphan", "elsewhere")
        commit(self.repository, "A history of its own")
        status, text = check(self.repository, self.base)
        self.assertEqual(status, 1, text)
        self.assertIn("does not descend", text)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
