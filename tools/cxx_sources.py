"""What the folder checks read of a C++ source: its quoted includes and the
namespaces it opens. Shared by check-engine-stages and check-reader-folders."""
import os
import re

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
NAMESPACE = re.compile(r"^namespace (folivex(?:::\w+)*) \{")
AHEAD = re.compile(r"^\s*(?:struct|class|enum class \w+ : [\w:]+|enum class) \w+;\s*$")


def includes(path):
    """(line number, path) of each quoted include of a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def modules(folder):
    """The stems of the sources and headers of a folder."""
    return {os.path.splitext(name)[0] for name in os.listdir(folder) if name.endswith((".cpp", ".hpp"))}


def namespaces(path):
    """(line number, name) of each named folivex block that declares more than types ahead."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        m = NAMESPACE.match(line)
        if not m:
            continue
        body = []
        for following in lines[number:]:
            if following.startswith("}"):
                break
            if following.strip():
                body.append(following)
        if body and len(body) < 8 and all(AHEAD.match(b) for b in body):
            continue
        yield number, m.group(1)
