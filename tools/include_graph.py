#!/usr/bin/env python3
"""Prints the include graph of src/ between rooms and checks that every arrow points down.

The rooms, from the top: app, inspect, walk, mfc, record, zen, then config and platform below
them all (config may use platform). A file may include files of its own room and of any room
below it.

A room may be divided into sub-rooms, directories of it in layers: inspect has, from the top,
the files at its root (the table of modes), quicklook (the site, made of the products), the
products listing, plot, export and repair side by side, quality (the flags every product
shows), then options and common. Inside such a room a file may include its own sub-room and
the layers below it, never a sub-room of a higher layer (up) nor another one of its own layer
(sideways); a file in a directory that is no known sub-room is wrong as well.

Prints one line per arrow, "from -> to (N includes)", rooms first, then sub-rooms, and exits 1
when an arrow points up or sideways, naming the include that does it.
"""
import pathlib
import re
import sys

ROOMS = ["platform", "config", "zen", "record", "mfc", "walk", "inspect", "app"]  # low to high
RANK = {room: rank for rank, room in enumerate(ROOMS)}
# The sub-rooms of a room, in layers from low to high; "" holds the files at the room's root.
SUBROOMS = {
    "inspect": [["common"], ["options"], ["quality"], ["listing", "plot", "export", "repair"],
                ["quicklook"], [""]],
}
SUBRANK = {room: {sub: rank for rank, layer in enumerate(layers) for sub in layer}
           for room, layers in SUBROOMS.items()}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](?:brisel/)?([a-z_]+)/([^>"]+)[>"]')


def SubroomOf(room: str, rest: tuple[str, ...]) -> str:
    """The sub-room of a path inside `room` given as its parts below the room."""
    return rest[0] if len(rest) > 1 else ""


def Name(room: str, sub: str) -> str:
    return f"{room}/{sub}" if sub else room


def CheckSubrooms(path, number, line, room, sub, target_rest, arrows, wrong):
    ranks = SUBRANK[room]
    target = SubroomOf(room, tuple(target_rest.split("/")))
    if target == sub or target not in ranks or sub not in ranks:
        return
    key = (Name(room, sub), Name(room, target))
    arrows[key] = arrows.get(key, 0) + 1
    if ranks[target] > ranks[sub]:
        wrong.append(f"{path}:{number}: {key[0]} includes {key[1]}, above it: {line.strip()}")
    elif ranks[target] == ranks[sub]:
        wrong.append(f"{path}:{number}: {key[0]} includes {key[1]}, beside it: {line.strip()}")


def Order(arrow: tuple[str, str]):
    """Rooms from the top, then sub-rooms from the top."""
    def rank(name: str):
        room, _, sub = name.partition("/")
        return (-RANK.get(room, -1), -SUBRANK.get(room, {}).get(sub, -1))
    return (("/" in arrow[0]) or ("/" in arrow[1]), rank(arrow[0]), rank(arrow[1]))


def main() -> int:
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    arrows: dict[tuple[str, str], int] = {}
    wrong: list[str] = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        parts = path.relative_to(source).parts
        room = parts[0]
        if room not in RANK:
            wrong.append(f"{path}: not in a known room")
            continue
        sub = SubroomOf(room, parts[1:])
        if room in SUBRANK and sub not in SUBRANK[room]:
            wrong.append(f"{path}: not in a known sub-room of {room}")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in RANK:
                continue
            target = match.group(1)
            if target == room:
                if room in SUBRANK:
                    CheckSubrooms(path, number, line, room, sub, match.group(2), arrows, wrong)
                continue
            arrows[(room, target)] = arrows.get((room, target), 0) + 1
            if RANK[target] > RANK[room]:
                wrong.append(f"{path}:{number}: {room} includes {target}: {line.strip()}")
    for (room, target), count in sorted(arrows.items(), key=lambda a: Order(a[0])):
        print(f"{room} -> {target} ({count} include{'s' if count != 1 else ''})")
    for problem in wrong:
        print(f"wrong: {problem}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
