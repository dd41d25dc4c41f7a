#!/usr/bin/env python3
"""Tests of check_floors.py on small trees planted in a temporary folder."""
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_floors  # noqa: E402


def plant(root, files):
    """files: path -> the paths it includes (as the sources spell them)."""
    for path, targets in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as out:
            out.write("#pragma once\n#include <vector>\n")
            for target in targets:
                out.write(f'#include "{target}"\n')


def run(files):
    with tempfile.TemporaryDirectory() as root:
        plant(root, files)
        out = io.StringIO()
        passed = check_floors.check(root, out)
        return passed, out.getvalue()


class CheckFloorsTest(unittest.TestCase):
    def test_one_way_trees_pass(self):
        cases = {
            "subsystems one way": {
                "agent/src/support/a.h": [],
                "agent/src/router/b.h": ["support/a.h"],
            },
            "folders inside a subsystem one way, its own files on top": {
                "agent/src/router/codec/c.h": [],
                "agent/src/router/server/s.h": ["router/codec/c.h"],
                "agent/src/router/manager.h": ["router/server/s.h", "router/codec/c.h"],
            },
            "its own files at the bottom": {
                "agent/src/router/task.h": [],
                "agent/src/router/server/s.h": ["router/task.h"],
            },
            "files of one folder include each other": {
                "agent/src/router/server/s.h": ["router/server/t.h"],
                "agent/src/router/server/t.h": ["router/server/s.h"],
            },
            "the desktop includes the core": {
                "agent/src/router/r.h": [],
                "desktop/router/d.h": ["router/r.h"],
                "desktop/main.cpp": ["desktop/router/d.h"],
            },
            "a header that does not exist here": {
                "agent/src/router/r.h": ["boost/asio.hpp", "missing/x.h"],
            },
            "tests and benchmarks are not read": {
                "agent/src/a/a.h": [],
                "agent/src/b/b.h": ["a/a.h"],
                "desktop/tests/t.cpp": ["b/b.h"],
                "desktop/bench/x.cpp": ["desktop/tests/t.cpp"],
                "agent/src/a/bench/y.cpp": ["b/b.h"],
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                passed, report = run(files)
                self.assertTrue(passed, report)

    def test_circles_fail_at_every_depth(self):
        # name -> (tree, the folder named in the report, its members in the circle)
        cases = {
            "between subsystems": (
                {"agent/src/a/a.h": ["b/b.h"], "agent/src/b/b.h": ["a/a.h"]},
                "agent/src", ["agent/src/a", "agent/src/b"]),
            "between a subsystem's folders": (
                {"agent/src/router/upstream/u.h": ["router/server/task.h"],
                 "agent/src/router/server/task.h": [],
                 "agent/src/router/server/s.h": ["router/upstream/u.h"]},
                "agent/src/router", ["agent/src/router/server", "agent/src/router/upstream"]),
            "between a subsystem's own files and a folder of it": (
                {"agent/src/router/manager.cpp": ["router/server/s.h"],
                 "agent/src/router/limits.h": [],
                 "agent/src/router/server/s.h": ["router/limits.h"]},
                "agent/src/router",
                ["agent/src/router (its own files)", "agent/src/router/server"]),
            "through three folders": (
                {"agent/src/v/a/a.h": ["v/b/b.h"], "agent/src/v/b/b.h": ["v/c/c.h"],
                 "agent/src/v/c/c.h": ["v/a/a.h"]},
                "agent/src/v", ["agent/src/v/a", "agent/src/v/b", "agent/src/v/c"]),
            "two levels down": (
                {"agent/src/v/engine/p/p.h": ["v/engine/q/q.h"],
                 "agent/src/v/engine/q/q.h": ["v/engine/p/p.h"]},
                "agent/src/v/engine", ["agent/src/v/engine/p", "agent/src/v/engine/q"]),
            "inside a desktop subsystem": (
                {"desktop/voice/a/a.h": ["desktop/voice/b/b.h"],
                 "desktop/voice/b/b.h": ["desktop/voice/a/a.h"]},
                "desktop/voice", ["desktop/voice/a", "desktop/voice/b"]),
            "between the desktop's own files and a subsystem": (
                {"desktop/main.h": ["desktop/app/app.h"], "desktop/app/app.h": ["desktop/main.h"]},
                "desktop", ["desktop (its own files)", "desktop/app"]),
        }
        for name, (files, folder, members) in cases.items():
            with self.subTest(name):
                passed, report = run(files)
                self.assertFalse(passed)
                self.assertIn(f"inside {folder}: " + ", ".join(members) + "\n", report)

    def test_circle_report_names_the_includes(self):
        passed, report = run({
            "agent/src/router/upstream/u.h": ["router/server/task.h"],
            "agent/src/router/server/task.h": [],
            "agent/src/router/server/s.cpp": ["router/upstream/u.h"],
        })
        self.assertFalse(passed)
        self.assertIn("  agent/src/router/upstream/u.h -> agent/src/router/server/task.h\n", report)
        self.assertIn("  agent/src/router/server/s.cpp -> agent/src/router/upstream/u.h\n", report)

    def test_the_core_including_the_desktop_fails(self):
        passed, report = run({
            "desktop/app/app.h": [],
            "agent/src/router/r.h": ["desktop/app/app.h"],
        })
        self.assertFalse(passed)
        self.assertIn("the core includes the desktop: agent/src/router/r.h -> desktop/app/app.h", report)


if __name__ == "__main__":
    unittest.main()
