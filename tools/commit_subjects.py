#!/usr/bin/env python3
"""Checks the commit subjects of the history since a fixed commit: each at most 72 characters,
alone on its line (a blank line before the body), so that `git log --oneline`, `git shortlog`
and every tool that shows a subject show it whole.

    tools/commit_subjects.py [--base COMMIT] [REPOSITORY]

The commits checked are those of BASE..HEAD in REPOSITORY (default: the current directory).
BASE is the commit the check started from; the history before it is not rewritten, and some of
its subjects are longer. Exit status 0 when every subject fits, and also when REPOSITORY is no
git work tree of its own (a tarball of the sources: there is no history to check, which is
said); 1 when a subject does not fit, or when the history cannot be checked: git cannot read
it, the base commit is not in it (a shallow clone: fetch the rest), or HEAD does not descend
from it.
"""
import argparse
import os
import subprocess
import sys

# The head of main when the check was added; every commit after it is checked.
BASE = "dc8d898970f348f934569c5642f183ddece80a47"
LIMIT = 72


def git(repository, *arguments):
    """Runs git in `repository`; returns (status, standard output, standard error)."""
    try:
        done = subprocess.run(["git", "-C", repository, *arguments], capture_output=True)
    except FileNotFoundError:
        return 127, b"", b"git is not installed"
    return done.returncode, done.stdout, done.stderr


def has_own_history(repository):
    """True when `repository` has a .git of its own; a tree without one (a tarball, even one
    unpacked inside another repository) has no history of its own."""
    return os.path.exists(os.path.join(repository, ".git"))


def faults(repository, base):
    """The lines that say what is wrong with the history since `base`; empty when nothing."""
    status, _, error = git(repository, "rev-parse", "--verify", "--quiet", "HEAD")
    if status != 0:
        return [f"git cannot read the history here: {error.decode(errors='replace').strip()}"]
    if git(repository, "cat-file", "-e", base + "^{commit}")[0] != 0:
        shallow = git(repository, "rev-parse", "--is-shallow-repository")[1].strip() == b"true"
        return [f"the history does not hold the base commit {base[:12]}"
                + (" (a shallow clone: git fetch --unshallow)" if shallow else "")]
    if git(repository, "merge-base", "--is-ancestor", base, "HEAD")[0] != 0:
        return [f"HEAD does not descend from the base commit {base[:12]}"]
    status, log, error = git(repository, "log", "--format=%h%x00%B%x00", f"{base}..HEAD")
    if status != 0:
        return [f"git log failed: {error.decode(errors='replace').strip()}"]
    found = []
    fields = log.decode("utf-8", errors="replace").split("\0")
    for commit, message in zip(fields[0::2], fields[1::2]):
        commit = commit.strip()
        lines = message.strip("\n").split("\n")
        subject = lines[0]
        if len(subject) > LIMIT:
            found.append(f"{commit}: its subject has {len(subject)} characters, more than "
                         f"{LIMIT}: {subject}")
        if len(lines) > 1 and lines[1].strip():
            found.append(f"{commit}: its subject goes on to a second line; leave a blank line "
                         f"before the body: {subject}")
        if not subject.strip():
            found.append(f"{commit}: its message begins with an empty line")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", default=BASE)
    parser.add_argument("repository", nargs="?", default=".")
    options = parser.parse_args()
    if not has_own_history(options.repository):
        print(f"commit subjects: {options.repository} holds no git history of its own (a "
              "source tarball?): nothing to check")
        return 0
    found = faults(options.repository, options.base)
    for line in found:
        print(f"commit subjects: {line}", file=sys.stderr)
    if not found:
        count = git(options.repository, "rev-list", "--count",
                    f"{options.base}..HEAD")[1].decode().strip()
        print(f"commit subjects: the {count} commits since {options.base[:12]} have subjects of "
              f"at most {LIMIT} characters")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
