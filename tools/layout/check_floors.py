#!/usr/bin/env python3
"""Checks that includes between folders run one way, at every depth.

Reads every header and source under agent/src and desktop (tests and benchmarks
aside) and follows each quoted include to the file it names. Within any folder,
its subfolders and its own files (those directly inside it) must not include
each other in a circle: between the subsystems of agent/src or desktop, between
the folders inside one subsystem, and so on down. The core must not include the
desktop at all. Prints the includes behind every circle it finds.

    check_floors.py SOURCE_ROOT
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
BASES = ("agent/src", "desktop")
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


def sources(root):
    for base in BASES:
        for folder, _, files in os.walk(os.path.join(root, base)):
            relative = os.path.relpath(folder, root)
            if "/tests" in "/" + relative or "/bench" in "/" + relative:
                continue
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(relative, name)


def included(root, source):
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


def includes(root):
    """Per folder, the includes between its members: folder -> a -> b -> lines."""
    graphs = collections.defaultdict(
        lambda: collections.defaultdict(lambda: collections.defaultdict(list)))
    upward = []
    for source in sources(root):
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


def check(root, out=sys.stdout):
    graphs, upward = includes(root)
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
    return 0 if check(root) else 1


if __name__ == "__main__":
    sys.exit(main())
