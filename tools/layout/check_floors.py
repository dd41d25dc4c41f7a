#!/usr/bin/env python3
"""Checks that includes between folders run one way, at every depth.

Reads every header and source under agent/src and desktop (tests and benchmarks
aside) and follows each quoted include to the file it names; reads the pages'
TypeScript under web/src the same way, following each relative import (import,
import type, export from, and import("...")) to the file it names. Within any folder,
its subfolders and its own files (those directly inside it) must not include
each other in a circle: between the subsystems of agent/src or desktop, between
the folders inside one subsystem, and so on down. The core must not include the
desktop at all. Prints the includes behind every circle it finds.

    check_floors.py SOURCE_ROOT [BASE...]

BASE limits the check to those trees (agent/src, desktop, web/src); all by default.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The specifier of a relative import: after "from" (import, import type and
# export ... from), a bare `import "./x"`, or `import("./x")`.
IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*\(?\s*(["'])(\.{1,2}/[^"'\n]*)\1""")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
PAGES = "web/src"
BASES = ("agent/src", "desktop", PAGES)
PAGE_SOURCES = (".ts", ".tsx")
# How a specifier without its extension names a file.
PAGE_ENDINGS = ("", ".ts", ".tsx", "/index.ts", "/index.tsx")
OWN = " (its own files)"


def base_of(path):
    for base in BASES:
        if path.startswith(base + "/"):
            return base
    return None


def sides(source, target):
    """The folder in which the include crosses and the two members of it
    that it joins: a subfolder by its path, the folder's own files by the
    folder's path and OWN. None when both lie in one member, or when the
    include leaves its base (the core including the desktop is checked on
    its own)."""
    base = base_of(source)
    if base is None or base_of(target) != base:
        return None
    a = source.split("/")[:-1]
    b = target.split("/")[:-1]
    common = 0
    while common < min(len(a), len(b)) and a[common] == b[common]:
        common += 1
    if common == len(a) and common == len(b):
        return None
    folder = "/".join(a[:common])

    def member(parts):
        return "/".join(parts[: common + 1]) if len(parts) > common else folder + OWN

    return folder, member(a), member(b)


def sources(root, bases):
    for base in bases:
        for folder, _, files in os.walk(os.path.join(root, base)):
            relative = os.path.relpath(folder, root)
            if "/tests" in "/" + relative or "/bench" in "/" + relative:
                continue
            endings = PAGE_SOURCES if base == PAGES else (".h", ".cpp")
            for name in sorted(files):
                if name.endswith(endings):
                    yield os.path.join(relative, name)


def imported(root, source):
    """The files under the root that a page's source imports by a relative path."""
    with open(os.path.join(root, source), errors="replace") as text:
        code = COMMENT.sub("", text.read())
    folder = os.path.dirname(source)
    for match in IMPORT.finditer(code):
        named = os.path.normpath(os.path.join(folder, match.group(2)))
        for ending in PAGE_ENDINGS:
            if os.path.isfile(os.path.join(root, named + ending)):
                yield named + ending
                break


def included(root, source):
    if source.endswith(PAGE_SOURCES):
        yield from imported(root, source)
        return
    with open(os.path.join(root, source), errors="replace") as text:
        for line in text:
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if not target.startswith("desktop/"):
                target = "agent/src/" + target
            if os.path.exists(os.path.join(root, target)):
                yield target


def includes(root, bases):
    """Per folder, the includes (or imports) between its members: folder -> a -> b -> lines."""
    graphs = collections.defaultdict(
        lambda: collections.defaultdict(lambda: collections.defaultdict(list)))
    upward = []
    for source in sources(root, bases):
        for target in included(root, source):
            if source.startswith("agent/") and target.startswith("desktop/"):
                upward.append(f"{source} -> {target}")
                continue
            crossing = sides(source, target)
            if crossing:
                folder, a, b = crossing
                graphs[folder][a][b].append(f"{source} -> {target}")
    return graphs, upward


def circles(edges):
    """Tarjan's strongly connected components with more than one member."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    nodes = set(edges) | {b for targets in edges.values() for b in targets}

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in edges.get(node, {}):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def check(root, out=sys.stdout, bases=BASES):
    graphs, upward = includes(root, bases)
    failed = False
    for folder in sorted(graphs):
        edges = graphs[folder]
        for component in circles(edges):
            failed = True
            print(f"folders that include each other in a circle, inside {folder}: "
                  + ", ".join(component), file=out)
            for a in component:
                for b in component:
                    for why in edges[a].get(b, [])[:3]:
                        print("  " + why, file=out)
    if upward:
        failed = True
        print(f"the core includes the desktop: {upward[0]}", file=out)
    if not failed:
        print(f"{len(graphs)} folders with includes between their members, all run one way",
              file=out)
    return not failed


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    bases = tuple(sys.argv[2:]) or BASES
    unknown = [base for base in bases if base not in BASES]
    if unknown:
        print(f"not a tree this checks: {', '.join(unknown)}", file=sys.stderr)
        return 2
    return 0 if check(root, bases=bases) else 1


if __name__ == "__main__":
    sys.exit(main())
