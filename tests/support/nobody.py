"""Children run as the unprivileged user nobody, so that file permissions apply to them when the
tests run as root (root reads and writes everything). The build tree may lie where nobody
cannot enter (a clone under /root, mode 700): a program or fixture that nobody must use is then
copied, once per test process, into a fresh directory that every user may enter, removed when
the process ends. A test that can have neither is skipped, saying why. Importing this module
also moves the temporary directories of the tests (tempfile) where nobody can reach them, when
the usual one is closed to it.

    import nobody
    done = subprocess.run([nobody.reachable(program), ...], **nobody.child_arguments())
"""

import atexit
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

_copies = {}
_place = []


def is_root():
    return os.geteuid() == 0


def child_arguments():
    """subprocess.run's arguments that start a child as nobody, in nobody's group and no other
    (a child of root would keep root's groups otherwise); none when not running as root."""
    if not is_root():
        return {}
    user = pwd.getpwnam("nobody")
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}


def nobody_can_reach(path):
    """Whether nobody may read `path`, and enter or run it when it is a directory or program:
    asked of a child running as nobody, since root's own access() says yes to nearly all."""
    mode = "-x" if os.path.isdir(path) or os.access(path, os.X_OK) else "-r"
    done = subprocess.run(["test", "-r", path, "-a", mode, path], check=False,
                          **child_arguments())
    return done.returncode == 0


def _remove_place(owner):
    if _place and os.getpid() == owner:
        shutil.rmtree(_place[0], ignore_errors=True)


def _make_place():
    """The directory for this process's copies, under the first usual temporary place that
    nobody can enter; None when there is none."""
    if _place:
        return _place[0]
    for root in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
        try:
            place = tempfile.mkdtemp(prefix="brisel-nobody-", dir=root)
        except OSError:
            continue
        os.chmod(place, 0o755)
        if nobody_can_reach(place):
            _place.append(place)
            atexit.register(_remove_place, os.getpid())
            return place
        shutil.rmtree(place, ignore_errors=True)
    return None


def _open_to_all(path):
    """Lets every user read `path` and everything below it, enter its directories and run what
    its owner may run."""
    runnable = os.path.isdir(path) or os.access(path, os.X_OK)
    os.chmod(path, os.stat(path).st_mode | (0o055 if runnable else 0o044))
    for root, dirs, files in os.walk(path):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            full = os.path.join(root, name)
            os.chmod(full, os.stat(full).st_mode | 0o044)


def _reachable_temporary_directory():
    """When running as root and nobody cannot enter the temporary directory (TMPDIR under /root,
    say), the tests' temporary directories go to /tmp or /var/tmp instead, since children that
    run as nobody use the fixtures built there."""
    if not is_root() or nobody_can_reach(tempfile.gettempdir()):
        return
    for other in ("/tmp", "/var/tmp"):
        if nobody_can_reach(other):
            tempfile.tempdir = other
            return


def reachable(path):
    """`path` itself when nobody can reach it or the tests do not run as root; otherwise a copy
    that nobody can reach. Raises unittest.SkipTest, with the reason, when neither can be had."""
    if not is_root() or nobody_can_reach(path):
        return path
    if path in _copies:
        return _copies[path]
    why = "the unprivileged user nobody cannot reach %s" % path
    place = _make_place()
    if place is None:
        raise unittest.SkipTest(why + ", and no temporary directory that nobody can enter "
                                "could be made")
    copy = os.path.join(place, str(len(_copies)), os.path.basename(path))
    try:
        os.makedirs(os.path.dirname(copy))
        os.chmod(os.path.dirname(copy), 0o755)
        if os.path.isdir(path):
            shutil.copytree(path, copy)
        else:
            shutil.copy2(path, copy)
        _open_to_all(copy)
    except OSError as error:
        raise unittest.SkipTest("%s, and a copy in %s could not be made: %s"
                                % (why, place, error)) from error
    if not nobody_can_reach(copy):
        raise unittest.SkipTest("%s, nor its copy %s" % (why, copy))
    _copies[path] = copy
    return copy


_reachable_temporary_directory()
