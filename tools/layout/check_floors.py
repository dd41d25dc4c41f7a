#!/usr/bin/env python3
"""Checks that includes between folders run one way.

Reads every header and source under agent/src and desktop (tests and benchmarks
aside), maps each quoted include to the folder it lives in (the first level
below agent/src or desktop) and fails when the folders include each other in a
circle, or when the core includes the desktop. Prints the includes behind
every circle it finds.

    check_floors.py SOURCE_ROOT
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    parts = path.split("/")
    if parts[:2] == ["agent", "src"]:
        return "/".join(parts[:3]) if len(parts) > 3 else "agent/src"
    if parts[0] == "desktop":
        return "/".join(parts[:2]) if len(parts) > 2 else "desktop"
    return None


def includes(root):
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for base in ("agent/src", "desktop"):
        for folder, _, files in os.walk(os.path.join(root, base)):
            relative = os.path.relpath(folder, root)
            if "/tests" in "/" + relative or "/bench" in "/" + relative:
                continue
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                source = os.path.join(relative, name)
                here = folder_of(source)
                with open(os.path.join(root, source), errors="replace") as text:
                    for line in text:
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if not target.startswith("desktop/"):
                            target = "agent/src/" + target
                        if not os.path.exists(os.path.join(root, target)):
                            continue
                        there = folder_of(target)
                        if there and there != here:
                            edges[here][there].append(f"{source} -> {target}")
    return edges


def circles(edges):
    """Tarjan's strongly connected components with more than one folder."""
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


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    edges = includes(root)
    failed = False
    for component in circles(edges):
        failed = True
        print("folders that include each other in a circle: " + ", ".join(component))
        for a in component:
            for b in component:
                for why in edges[a].get(b, [])[:3]:
                    print("  " + why)
    for here, targets in sorted(edges.items()):
        if here.startswith("agent/"):
            for there, why in targets.items():
                if there.startswith("desktop"):
                    failed = True
                    print(f"the core includes the desktop: {why[0]}")
    if not failed:
        print(f"{len(edges)} folders, includes run one way")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
