#!/usr/bin/env python3
"""Fails when an include points up a layer or closes a cycle between folders of one layer.

Dependencies point one way: a layer may include its own layer and the layers below it, never
one above. Inside a layer, folders may include each other only one way: two folders that
include each other (directly or round a longer loop) are one module in two places.

qel's library (cli/src), lowest first:

  base (the primitives both programs share; it includes nothing of qel)
  platform (environment, directories, the debug log), unicode (ICU and text helpers), the
  build-wide constants, and outcomes (the texts of the outcomes other programs act on)
  config, crypto
  html
  the mail core (mail/*.hpp, the search criteria every search path shares among them; mime, net)
  mail/thread
  conversation summaries (mail/conversation*)
  mail/imap
  mail/cache, mail/sync, mail/ops, mail/search, mail/send, mail/autodiscover
  mail/store and its demo implementation (demo/)
  terminal (the console kit: pager, prompts, styles, widths, slow-step notices)
  confirm, update
  commands
  cli
  main.cpp

The mail library returns data and reports what it has to say through mail/notices.hpp; only the
layers above it talk to the person at the console, so the console kit sits above the mail core.

Nuvra (desktop/src), lowest first:

  base (from cli/src)
  qel_cli, the engine bridge (it links only qel's shared primitives)
  the rest of qel's library (app reuses its HTTPS client and signature check)
  app
  gui
  main.cpp

Usage: check_layers.py [REPOSITORY_ROOT]   (default: the repository of this script)
       check_layers.py SOURCE_ROOT         (a folder holding main.cpp: that tree alone, with
                                            qel's layers; kept for older callers)
Prints every include that points up, as "file -> included file", and every cycle, as the
includes that close it, and exits 1 when there is any.
"""
import pathlib
import re
import sys

# (rank, path prefix relative to the source root). The longest matching prefix wins, so
# "mail/imap/" outranks the plain "mail/" entry.
QEL_LAYERS = [
    (-1, "base/"),
    (0, "platform/"), (0, "unicode/"), (0, "constants."), (0, "build_info"), (0, "outcomes/"),
    (1, "config/"), (1, "crypto/"),
    (2, "html/"),
    (3, "mail/"),  # the core: records, dates, parse, mime, net
    (4, "mail/thread/"),
    (5, "mail/conversation"),  # conversation summaries, built on threads
    (6, "mail/imap/"),
    (7, "mail/cache/"), (7, "mail/sync/"), (7, "mail/ops/"), (7, "mail/search/"), (7, "mail/send/"),
    (7, "mail/autodiscover/"),
    (8, "mail/store/"), (8, "demo/"),
    (9, "terminal/"),  # the console kit: the mail library below never prints
    (10, "confirm/"), (10, "update/"),
    (11, "commands/"),
    (12, "cli/"),
    (13, "main.cpp"),
]

# Nuvra's own folders. Includes that name a file of qel's tree take the rank of QEL_IN_DESKTOP.
DESKTOP_LAYERS = [
    (0, "qel_cli/"),
    (2, "app/"),
    (3, "gui/"),
    (4, "main.cpp"),
]
QEL_IN_DESKTOP = [
    (-1, "base/"),
    (1, ""),  # anything else of qel's library
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rank_in(layers, relative):
    best = None
    for rank, prefix in layers:
        if relative.startswith(prefix) and (best is None or len(prefix) > len(best[1])):
            best = (rank, prefix)
    return None if best is None else best[0]


def folder_of(name):
    parent = pathlib.PurePosixPath(name).parent.as_posix()
    return "(top)" if parent == "." else parent


class Tree:
    """One program's sources: its root, its layers, and the trees of other programs it may include."""

    def __init__(self, label, root, layers, foreign=()):
        self.label = label
        self.root = root
        self.layers = layers
        self.foreign = list(foreign)  # (root, layers, label) searched after the tree's own root


def resolve(tree, included):
    """(rank, node name) of an include, or None for a system or generated header."""
    if (tree.root / included).exists():
        return rank_in(tree.layers, included), included
    for root, layers, label in tree.foreign:
        if (root / included).exists():
            return rank_in(layers, included), f"{label}:{included}"
    return None


def check_tree(tree):
    """(problems, up-edges, same-rank folder edges) of one tree."""
    unknown = []
    up = []
    folder_edges = {}  # (from folder, to folder) -> first include seen that makes it
    for path in sorted(tree.root.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        relative = path.relative_to(tree.root).as_posix()
        own = rank_in(tree.layers, relative)
        if own is None:
            unknown.append(relative)
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            found = resolve(tree, included)
            if found is None:
                continue
            target, node = found
            if target is None:
                unknown.append(node)
            elif target > own:
                up.append((relative, node))
            elif target == own and ":" not in node:
                source_folder, target_folder = folder_of(relative), folder_of(node)
                if source_folder != target_folder:
                    folder_edges.setdefault((source_folder, target_folder), (relative, node))
    return sorted(set(unknown)), up, folder_edges


def cycles(folder_edges):
    """The strongly connected groups of more than one folder (Tarjan), each sorted."""
    graph = {}
    for source, target in folder_edges:
        graph.setdefault(source, []).append(target)
        graph.setdefault(target, [])
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        # Iterative form of Tarjan's algorithm: the include graph is small, but recursion depth
        # should not depend on it.
        work = [(node, iter(sorted(graph[node])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter[0]
                    counter[0] += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[current] = min(low[current], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == current:
                        break
                if len(group) > 1:
                    groups.append(tuple(sorted(group)))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


def report(tree):
    unknown, up, folder_edges = check_tree(tree)
    failed = False
    for relative in unknown:
        print(f"{tree.label}/{relative}: not in any layer; add it to the layers in {pathlib.Path(__file__).name}")
        failed = True
    for source, target in up:
        print(f"{tree.label}/{source} -> {target}")
    if up:
        print(f"{len(up)} include(s) in {tree.label} point to a higher layer")
        failed = True
    for group in cycles(folder_edges):
        print(f"{tree.label}: folders of one layer include each other: {', '.join(group)}")
        members = set(group)
        for (source_folder, target_folder), (source, target) in sorted(folder_edges.items()):
            if source_folder in members and target_folder in members:
                print(f"  {source} -> {target}")
        failed = True
    return failed


def trees(argv):
    if len(argv) > 1 and (pathlib.Path(argv[1]) / "main.cpp").exists():
        root = pathlib.Path(argv[1])
        return [Tree(root.as_posix(), root, QEL_LAYERS)]
    repository = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    qel_root = repository / "cli" / "src"
    result = [Tree("cli/src", qel_root, QEL_LAYERS)]
    desktop_root = repository / "desktop" / "src"
    if desktop_root.is_dir():
        result.append(Tree("desktop/src", desktop_root, DESKTOP_LAYERS, [(qel_root, QEL_IN_DESKTOP, "cli/src")]))
    return result


def main(argv):
    failed = False
    for tree in trees(argv):
        failed = report(tree) or failed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
