#!/usr/bin/env python3
"""Checks that the folders of src/ depend on each other as docs/architecture.md says.

Three graphs must be the same: the one the #include lines draw, the one the CMake links draw (as
cmake/FolderGraph.cmake wrote them at configure time) and the order table of the document. The
table must also list its rows lowest first, so no folder stands on one below it in the list. The
document's lists of where threads are created and of process-wide state must name exactly the
files that do so.

Usage: folder_graph.py SOURCE_DIR BUILD_DIR   (exit 0 when all agree, 1 with the differences)
"""
import pathlib
import re
import sys

CODE_SUFFIXES = {".cpp", ".hpp", ".h", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TICKED = re.compile(r"`([^`]+)`")
THREAD = re.compile(r"std::j?thread\b(?!::)|\bpthread_create\s*\(|\bg_thread_new\s*\(|std::async\s*\(")
# A static or thread-local variable (not a constant, not a function), or a variable at the
# namespace scope of a source file.
LOCAL_STATE = re.compile(r"^\s*(?:static|thread_local)\s+(?!constexpr\b|const\b|inline\s+constexpr\b|_assert\b)"
                         r"[^=;(]*(?:=|;|\{)")
FILE_STATE = re.compile(r"^(?!using\b|typedef\b|return\b|namespace\b|class\b|struct\b|enum\b|template\b|"
                        r"extern\b|const\b|constexpr\b|inline\b|static\b|friend\b|#|//|\s|\})"
                        r"[\w:<>,* ]+\s+\**\w+\s*(?:=[^=].*|\{[^}]*\})?;\s*$")


def section(doc, heading):
    """The lines of the document's section under `## heading`."""
    lines, inside = [], False
    for line in doc.splitlines():
        if line.startswith("## "):
            inside = line[3:].strip() == heading
        elif inside:
            lines.append(line)
    return lines


def order_table(doc):
    """[(folders of a row, folders it stands on)], lowest first, from the "Dependency order" section."""
    rows = []
    for line in section(doc, "Dependency order"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.lstrip().startswith("|") else []
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        rows.append((TICKED.findall(cells[0]), TICKED.findall(cells[1])))
    return rows


def listed_files(doc, heading):
    """The file paths named at the start of each list item of a section."""
    names = set()
    for line in section(doc, heading):
        match = re.match(r"\s*- `([^`]+)`", line)
        if match:
            names.add(match.group(1))
    return names


class Graph:
    def __init__(self, source, build):
        self.source = source
        self.doc = (source / "docs/architecture.md").read_text()
        self.rows = order_table(self.doc)
        self.node_of = {}  # folder -> the row's first folder, the row's name
        for folders, _ in self.rows:
            for folder in folders:
                self.node_of[folder] = folders[0]
        self.links = [line.split("\t") for line in (build / "folder_links.txt").read_text().splitlines() if line]
        self.include_roots = sorted(p for p in (build / "include").glob("*") if p.is_dir())
        self.problems = []

    def code_files(self):
        return sorted(p for p in (self.source / "src").rglob("*") if p.suffix in CODE_SUFFIXES and p.is_file())

    def node(self, path):
        """The row a file or folder (relative to the source tree) belongs to, or None."""
        parts = pathlib.PurePosixPath(path).parts
        for end in range(len(parts), 0, -1):
            folder = "/".join(parts[:end])
            if folder in self.node_of:
                return self.node_of[folder]
        return None

    def resolve(self, including, name):
        """The file, relative to the source tree, that `#include "name"` in `including` reads."""
        local = including.parent / name
        if local.is_file():
            return local.resolve().relative_to(self.source.resolve())
        for root in self.include_roots:
            candidate = root / name
            if candidate.exists():
                real = candidate.resolve()
                try:
                    return real.relative_to(self.source.resolve())
                except ValueError:
                    return None  # a generated header of the build tree
        direct = self.source / "src" / name
        return direct.relative_to(self.source) if direct.is_file() else None

    def include_edges(self):
        edges = {}
        for path in self.code_files():
            rel = path.relative_to(self.source)
            own = self.node(rel)
            if own is None:
                self.problems.append(f"{rel}: its folder is in no row of the order table")
                continue
            edges.setdefault(own, {})
            for name in INCLUDE.findall(path.read_text(errors="replace")):
                target = self.resolve(path, name)
                if target is None:
                    continue  # generated, or a backend's header this configuration does not build
                other = self.node(target)
                if other is None:
                    self.problems.append(f"{rel}: includes {name}, which is in no row of the order table")
                elif other != own:
                    edges[own].setdefault(other, f"{rel} includes {name}")
        return edges

    def link_edges(self):
        folder_of = {target: folder for target, folder, _ in self.links}
        edges = {}
        for target, folder, linked in self.links:
            own = self.node(folder)
            if own is None:
                self.problems.append(f"target {target} ({folder}) is in no row of the order table")
                continue
            edges.setdefault(own, {})
            for other_target in filter(None, linked.split(",")):
                other = self.node(folder_of[other_target])
                if other is not None and other != own:
                    edges[own].setdefault(other, f"{target} links {other_target}")
        return edges

    def check(self):
        order = [folders[0] for folders, _ in self.rows]
        if not order:
            self.problems.append("docs/architecture.md has no order table under \"## Dependency order\"")
            return self.problems
        documented = {}
        for index, (folders, stands_on) in enumerate(self.rows):
            documented[folders[0]] = set()
            for below in stands_on:
                node = self.node_of.get(below)
                if node is None:
                    self.problems.append(f"order table: {folders[0]} stands on {below}, which has no row")
                    continue
                if order.index(node) >= index:
                    self.problems.append(f"order table: {folders[0]} stands on {below}, listed at or after it")
                documented[folders[0]].add(node)
        includes, links = self.include_edges(), self.link_edges()
        for node in order:
            want = documented[node]
            for name, found in (("includes", includes), ("links", links)):
                have = found.get(node, {})
                for extra in sorted(set(have) - want):
                    self.problems.append(f"{node} {name} {extra} ({have[extra]}), which the order table does not say")
                for missing in sorted(want - set(have)):
                    if node in found:  # a folder not built in this configuration shows no edges
                        self.problems.append(f"order table: {node} stands on {missing}, but no file of it {name} it")
        self.check_listed("Threads", THREAD, "creates a thread")
        self.check_listed("Process-wide state", None, "holds process-wide state")
        return self.problems

    def check_listed(self, heading, pattern, what):
        found = {}
        for path in self.code_files():
            rel = str(path.relative_to(self.source))
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if line.lstrip().startswith("//"):
                    continue
                if pattern.search(line) if pattern else (
                        LOCAL_STATE.match(line) or (path.suffix == ".cpp" and FILE_STATE.match(line))):
                    found.setdefault(rel, f"{rel}:{number}: {line.strip()}")
        listed = listed_files(self.doc, heading)
        for rel in sorted(set(found) - listed):
            self.problems.append(f"{found[rel]}: {what}, and the \"{heading}\" list does not name {rel}")
        for rel in sorted(listed - set(found)):
            self.problems.append(f"\"{heading}\" names {rel}, but no line of it {what}")


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    problems = Graph(source, build).check()
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} difference(s) between the code, its links and docs/architecture.md")
        return 1
    print("the includes, the links and docs/architecture.md draw the same folder graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())
