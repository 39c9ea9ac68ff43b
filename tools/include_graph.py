#!/usr/bin/env python3
"""Prints the include graph of src/ between rooms and checks that every arrow points down.

The rooms, from the top: app, inspect, walk, mfc, record, zen, then config and platform below
them all (config may use platform). A file may include files of its own room and of any room
below it. Prints one line per arrow, "from -> to (N includes)", and exits 1 when an arrow
points up or sideways, naming the include that does it.
"""
import pathlib
import re
import sys

ROOMS = ["platform", "config", "zen", "record", "mfc", "walk", "inspect", "app"]  # low to high
RANK = {room: rank for rank, room in enumerate(ROOMS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](?:brisel/)?([a-z_]+)/[^>"]+[>"]')


def main() -> int:
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    arrows: dict[tuple[str, str], int] = {}
    wrong: list[str] = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        room = path.relative_to(source).parts[0]
        if room not in RANK:
            wrong.append(f"{path}: not in a known room")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in RANK or match.group(1) == room:
                continue
            target = match.group(1)
            arrows[(room, target)] = arrows.get((room, target), 0) + 1
            if RANK[target] > RANK[room]:
                wrong.append(f"{path}:{number}: {room} includes {target}: {line.strip()}")
    for (room, target), count in sorted(arrows.items(), key=lambda a: (-RANK[a[0][0]], -RANK[a[0][1]])):
        print(f"{room} -> {target} ({count} include{'s' if count != 1 else ''})")
    for problem in wrong:
        print(f"wrong: {problem}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
