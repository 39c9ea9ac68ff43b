"""Runs the Python reader printed in docs/converted-inputs-format.md against the record that a
night over a copy of the shipped binary examples leaves, and checks every file it lists against
the input files' own status and the daily files made, so the document cannot drift from the
code. A second night over the same copy must then read nothing.

    converted_doc_test.py CONVERTER EXAMPLES_DIR FORMAT_DOC
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def document_reader(path):
    text = open(path, encoding="utf-8").read()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    if len(blocks) != 1:
        sys.exit(f"{path}: expected one python block, found {len(blocks)}")
    names = {}
    exec(blocks[0], names)
    return names["read_converted"]


def night(converter, config, tree, out):
    run = subprocess.run([converter, config, tree, out], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"converter failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    return run


def main():
    converter, examples, doc = sys.argv[1:4]
    read_converted = document_reader(doc)
    with tempfile.TemporaryDirectory() as work:
        tree, out = os.path.join(work, "in"), os.path.join(work, "out")
        shutil.copytree(os.path.join(examples, "binary"), tree)
        os.mkdir(out)
        # Settled files: one changed within the last 2 s is read again by the next night.
        hour_ago = time.time() - 3600
        inputs = {}
        for directory, _, names in os.walk(tree):
            for name in names:
                path = os.path.join(directory, name)
                os.utime(path, (hour_ago, hour_ago))
                inputs[os.path.relpath(path, tree)] = os.stat(path)
        config = os.path.join(work, "night.cfg")
        with open(config, "w") as night_config:
            night_config.write(open(os.path.join(examples, "binary.cfg")).read())
            night_config.write("\nskip converted=yes\n")
        night(converter, config, tree, out)
        records = os.listdir(os.path.join(out, ".brisel"))
        assert len(records) == 1, records
        files = read_converted(os.path.join(out, ".brisel", records[0]))
        assert sorted(files) == sorted(inputs), (sorted(files), sorted(inputs))
        dailies = set()
        for relative, (size, mtime, ctime, inode, daily) in files.items():
            status = inputs[relative]
            assert (size, mtime, ctime, inode) == (
                status.st_size, status.st_mtime_ns, status.st_ctime_ns, status.st_ino), relative
            assert os.path.isfile(os.path.join(out, daily)), daily
            dailies.add(daily)
        made = {os.path.relpath(os.path.join(d, n), out)
                for d, _, names in os.walk(out) if ".brisel" not in d for n in names}
        assert dailies == made, (dailies, made)
        again = night(converter, config, tree, out)
        assert "Process " not in again.stdout, again.stdout
        assert f"0 files read, {len(inputs)} files unchanged since the last run" in again.stderr, \
            again.stderr
    print(f"{len(files)} files read back by the documented reader match their status and "
          f"daily files; the second night read none")


if __name__ == "__main__":
    main()
