#!/usr/bin/env python3
"""The folder graph check on small trees: it passes when code, links and document agree, and names
each kind of disagreement."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import folder_graph  # noqa: E402

DOC = """# Architecture
## Dependency order
| folder | stands on |
|---|---|
| `src/a` | |
| `src/b` | `src/a` |

## Threads
- `src/a/pool.cpp`: the pool's threads

## Process-wide state
- `src/a/pool.cpp`: the shared pool
"""
FILES = {
    "src/a/a.hpp": "#pragma once\n",
    "src/a/pool.cpp": '#include "a/a.hpp"\nvoid run() { std::thread([] {}).detach(); }\n'
                      "Pool& shared() {\n  static Pool pool;\n  return pool;\n}\n",
    "src/b/b.hpp": '#pragma once\n#include "a/a.hpp"\n',
    # A constant, a function and a thread count are neither state nor a thread.
    "src/b/b.cpp": '#include "b/b.hpp"\nnamespace {\nconstexpr int kLimit = 3;\n}\n'
                   "unsigned cores() { return std::thread::hardware_concurrency(); }\n"
                   "static bool is_digit(char c) { return c >= '0'; }\n",
}
LINKS = "ql_a\tsrc/a\t\nql_b\tsrc/b\tql_a\n"


def check(doc=DOC, files=None, links=LINKS):
    with tempfile.TemporaryDirectory() as top:
        root = pathlib.Path(top)
        for name, text in {**FILES, **(files or {})}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        (root / "docs").mkdir()
        (root / "docs/architecture.md").write_text(doc)
        (root / "build/include").mkdir(parents=True)
        (root / "build/folder_links.txt").write_text(links)
        return folder_graph.Graph(root, root / "build").check()


class FolderGraphTest(unittest.TestCase):
    def test_agreeing_tree_passes(self):
        self.assertEqual(check(), [])

    def test_each_disagreement_is_named(self):
        cases = [
            ("upward include", dict(files={"src/a/a.hpp": '#pragma once\n#include "b/b.hpp"\n'}),
             "src/a includes src/b (src/a/a.hpp includes b/b.hpp), which the order table does not say"),
            ("upward link", dict(links="ql_a\tsrc/a\tql_b\nql_b\tsrc/b\tql_a\n"),
             "src/a links src/b (ql_a links ql_b), which the order table does not say"),
            ("link without include", dict(files={"src/b/b.hpp": "#pragma once\n"}),
             "order table: src/b stands on src/a, but no file of it includes it"),
            ("row listed below what it stands on",
             dict(doc=DOC.replace("| `src/a` | |\n| `src/b` | `src/a` |", "| `src/b` | `src/a` |\n| `src/a` | |")),
             "order table: src/b stands on src/a, listed at or after it"),
            ("folder without a row", dict(files={"src/c/c.cpp": "int f();\n"}),
             "src/c/c.cpp: its folder is in no row of the order table"),
            ("unlisted thread", dict(files={"src/b/b.cpp": '#include "b/b.hpp"\nstd::jthread helper;\n'}),
             'src/b/b.cpp:2: std::jthread helper;: creates a thread, and the "Threads" list does not name src/b/b.cpp'),
            ("unlisted local static", dict(files={"src/b/b.cpp": '#include "b/b.hpp"\nint& n() {\n  static int count = 0;\n  return count;\n}\n'}),
             'src/b/b.cpp:3: static int count = 0;: holds process-wide state, and the "Process-wide state" list does not name src/b/b.cpp'),
            ("unlisted file-scope variable", dict(files={"src/b/b.cpp": '#include "b/b.hpp"\nstd::mutex g_lock;\n'}),
             'src/b/b.cpp:2: std::mutex g_lock;: holds process-wide state, and the "Process-wide state" list does not name src/b/b.cpp'),
            ("listed file without a thread", dict(files={"src/a/pool.cpp": '#include "a/a.hpp"\nPool& shared() {\n  static Pool pool;\n  return pool;\n}\n'}),
             '"Threads" names src/a/pool.cpp, but no line of it creates a thread'),
        ]
        for name, change, problem in cases:
            with self.subTest(name):
                self.assertIn(problem, check(**change))


if __name__ == "__main__":
    unittest.main()
