#!/usr/bin/env python3
"""Checks the folder layers over the project's own includes.

Every `#include "..."` in src/, sim/, tools/ and app/ is resolved to the file
it names. The check fails when a folder includes a folder above it or beside
it in LAYERS, when a folder is in no layer, or when two file pairs (X.h and
X.cpp are one pair) include each other, however indirectly.

    scripts/check-layers.py [repository root]
"""

import os
import re
import sys

# Bottom first. A folder may include its own files and folders of lower
# layers only; folders of one layer know nothing of each other.
LAYERS = [
    ["include/interface-host"],
    ["src/common"],
    ["src/log", "src/widgets", "src/service", "src/devproc"],
    ["src/settings"],
    ["src/doorlock/store"],
    ["src/police", "src/doorlock", "src/member"],
    ["src/device"],
    ["src/host"],
    ["sim/trace", "tools/args"],
    ["sim/devices", "sim/termb",
     "tools/make-card", "tools/make-client-db", "tools/pms-send",
     "tools/pms-replay"],
    ["app"],
]

SCANNED = ["src", "sim", "tools", "app"]
# Where a quoted include is looked up after the including file's own folder.
INCLUDE_ROOTS = ["src", "sim", "tools", "include"]
SOURCE_SUFFIXES = (".h", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(root):
    for top in SCANNED:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, source, name):
    for base in [os.path.dirname(source)] + INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def unit(path):
    return os.path.splitext(path)[0]


def find_cycle(edges):
    """A list of nodes that closes a cycle in `edges`, or None."""
    state = {}
    for start in sorted(edges):
        if start in state:
            continue
        stack = [(start, iter(sorted(edges[start])))]
        state[start] = "open"
        path = [start]
        while stack:
            node, successors = stack[-1]
            following = next(successors, None)
            if following is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(following) == "open":
                return path[path.index(following):] + [following]
            elif following not in state:
                state[following] = "open"
                path.append(following)
                stack.append((following, iter(sorted(edges.get(following, ())))))
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    level = {folder: index for index, layer in enumerate(LAYERS) for folder in layer}
    errors = []
    unit_edges = {}
    for source in sources(root):
        folder = os.path.dirname(source)
        if folder not in level:
            errors.append(f"{source}: folder {folder} is in no layer of {__file__}")
            continue
        with open(os.path.join(root, source), encoding="utf-8") as text:
            names = INCLUDE.findall(text.read())
        unit_edges.setdefault(unit(source), set())
        for name in names:
            target = resolve(root, source, name)
            if target is None:
                continue
            included = os.path.dirname(target)
            if unit(target) != unit(source):
                unit_edges[unit(source)].add(unit(target))
            if included == folder:
                continue
            if included not in level:
                errors.append(f"{source}: includes {name} from {included}, which is in no layer")
            elif level[included] >= level[folder]:
                where = "above" if level[included] > level[folder] else "beside"
                errors.append(f"{source}: {folder} includes {name} from {included}, {where} it")
    cycle = find_cycle(unit_edges)
    if cycle:
        errors.append("file pairs include each other: " + " -> ".join(cycle))
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        return 1
    print("layers: " + " < ".join(" ".join(layer) for layer in LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
