#!/usr/bin/env python3
"""Checks that every routine declared in the headers of the given rooms of src/ that returns a
result is marked [[nodiscard]], so that a caller who drops the result fails to build (the build
treats warnings as errors). A caller that means to drop one says so with [[maybe_unused]].

    tools/nodiscard_check.py SRC ROOM...

Looks at the lines of each header that declare a routine at namespace or class scope: a return
type other than void, a name and its opening parenthesis; constructors, operators and the
routines in EXEMPT are passed over. Prints each declaration that lacks the mark as
"path:line: name" and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Routines whose result is no verdict: ZEN_ClockTextFromSeconds returns the buffer it was given.
EXEMPT = {"ZEN_ClockTextFromSeconds"}
DECLARATION = re.compile(
    r"^\s*(?:\[\[nodiscard\]\]\s*)?(?:(?:inline|constexpr|static|virtual)\s+)*"
    r"(?P<type>[A-Za-z_][A-Za-z0-9_:<>, ]*?[A-Za-z0-9_>]\s*[*&]*)\s+[*&]*"
    r"(?P<name>[A-Za-z_][A-Za-z0-9_]*)\(")
NOT_A_TYPE = {"return", "else", "case", "delete", "new", "using", "typedef", "explicit",
              "struct", "class", "enum", "namespace", "goto", "throw", "co_return"}


def MissingMarks(header: pathlib.Path) -> list[tuple[int, str]]:
    missing = []
    scopes: list[bool] = []  # for each brace open: true for a namespace, class or enum
    for number, line in enumerate(header.read_text(encoding="utf-8").splitlines(), start=1):
        code = line.split("//", 1)[0]
        match = DECLARATION.match(code)
        if match and all(scopes):
            type_words = match.group("type").split()
            if (type_words[0] not in NOT_A_TYPE and "void" not in type_words
                    and "=" not in code.split("(")[0]
                    and match.group("name") not in EXEMPT | {"operator"}
                    and "[[nodiscard]]" not in code):
                missing.append((number, match.group("name")))
        opens_scope = re.search(r"\b(namespace|struct|class|enum|union)\b|extern \"C\"", code)
        for character in code:
            if character == "{":
                scopes.append(bool(opens_scope))
            elif character == "}" and scopes:
                scopes.pop()
    return missing


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source = pathlib.Path(sys.argv[1])
    failed = False
    for room in sys.argv[2:]:
        for header in sorted((source / room).rglob("*.h")):
            for number, name in MissingMarks(header):
                print(f"{header}:{number}: {name} returns a result without [[nodiscard]]")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
