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
    """files: path -> the paths it includes (as the sources spell them); for
    a page's source (.ts, .tsx), its lines as written."""
    for path, targets in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as out:
            if path.endswith((".ts", ".tsx")):
                out.write('import { useState } from "react";\n')
                out.write("".join(line + "\n" for line in targets))
                continue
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
            "pages: folders one way, the entry on top": {
                "web/src/main/model/records.ts": ['import { z } from "zod";'],
                "web/src/main/runs/run.ts": ['import type { Record } from "../model/records";'],
                "web/src/main/main.tsx": ['import { start } from "./runs/run";',
                                          'export * from "./model/records";'],
            },
            "pages: an import in a comment, or of a package, is not followed": {
                "web/src/main/a/a.ts": ['// import { b } from "../b/b";',
                                        '/* export * from "../b/b"; */',
                                        'import { lazy } from "react";'],
                "web/src/main/b/b.ts": ['import { a } from "../a/a";'],
            },
            "pages: a specifier that names no file here": {
                "web/src/main/a/a.ts": ['import { b } from "../b/missing";',
                                        'import "../b/styles.css";'],
                "web/src/main/b/b.ts": ['import { a } from "../a/a";'],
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
            # Each way a page's source names another: the first two lines
            # of each tree close the circle.
            "pages: import type and import": (
                {"web/src/shared/contracts/dictation.ts": ['import type { Settings } from "../coreRecords";'],
                 "web/src/shared/coreRecords.ts": ['import { style } from "./contracts/dictation";']},
                "web/src/shared", ["web/src/shared (its own files)", "web/src/shared/contracts"]),
            "pages: export from and an index file": (
                {"web/src/main/model/index.ts": ['export { run } from "../runs/run";'],
                 "web/src/main/runs/run.ts": ["import {\n  record,\n} from '../model';"]},
                "web/src/main", ["web/src/main/model", "web/src/main/runs"]),
            "pages: a dynamic import and a type written as one": (
                {"web/src/main/ui/App.tsx": ['const Settings = lazy(() => import("./settings/Settings"));'],
                 "web/src/main/ui/settings/Settings.tsx": ['type Focus = import("../App").Focus;']},
                "web/src/main/ui", ["web/src/main/ui (its own files)", "web/src/main/ui/settings"]),
            "pages: through three folders": (
                {"web/src/main/conversation/timeline.ts": ['import type { RunEvent } from "../runs/runEvents";'],
                 "web/src/main/runs/localRun.ts": ['import { history } from "../prompt/history";'],
                 "web/src/main/prompt/history.ts": ['import type { Entry } from "../conversation/timeline";'],
                 "web/src/main/runs/runEvents.ts": []},
                "web/src/main",
                ["web/src/main/conversation", "web/src/main/prompt", "web/src/main/runs"]),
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

    def test_a_page_circle_report_names_the_imports(self):
        passed, report = run({
            "web/src/main/App.tsx": ['import { Home } from "./ui/Home";'],
            "web/src/main/ui/Home.tsx": ['import type { Focus } from "../App";'],
        })
        self.assertFalse(passed)
        self.assertIn("  web/src/main/App.tsx -> web/src/main/ui/Home.tsx\n", report)
        self.assertIn("  web/src/main/ui/Home.tsx -> web/src/main/App.tsx\n", report)

    def test_each_tree_is_checked_alone_when_named(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, {
                "agent/src/a/a.h": ["b/b.h"], "agent/src/b/b.h": ["a/a.h"],
                "web/src/a/a.ts": ['import { b } from "../b/b";'],
                "web/src/b/b.ts": [],
            })
            self.assertTrue(check_floors.check(root, io.StringIO(), bases=("web/src",)))
            self.assertFalse(check_floors.check(root, io.StringIO(), bases=("agent/src", "desktop")))

    def test_the_core_including_the_desktop_fails(self):
        passed, report = run({
            "desktop/app/app.h": [],
            "agent/src/router/r.h": ["desktop/app/app.h"],
        })
        self.assertFalse(passed)
        self.assertIn("the core includes the desktop: agent/src/router/r.h -> desktop/app/app.h", report)


if __name__ == "__main__":
    unittest.main()
