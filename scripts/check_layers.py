#!/usr/bin/env python3
"""Fails when a file of qel's library includes a file of a higher layer.

Dependencies point one way: a layer may include its own layer and the layers below it, never
one above. The order, lowest first:

  platform, utils (and the build-wide constants)
  config, crypto
  html, confirm, update
  the mail core (mail/*.hpp, mime, net, thread)
  mail/imap
  mail/cache, mail/sync, mail/ops, mail/search, mail/send, mail/autodiscover
  mail/store and its demo implementation (demo/)
  commands
  cli
  main.cpp

Usage: check_layers.py [SOURCE_ROOT]   (default: cli/src beside this script)
Prints every include that points up, as "file -> included file", and exits 1 when there is any.
"""
import pathlib
import re
import sys

# (rank, path prefix relative to the source root). The longest matching prefix wins, so
# "mail/imap/" outranks the plain "mail/" entry.
LAYERS = [
    (0, "platform/"), (0, "utils/"), (0, "constants."), (0, "build_info"),
    (1, "config/"), (1, "crypto/"),
    (2, "html/"), (2, "confirm/"), (2, "update/"),
    (3, "mail/"),  # the core: records, dates, parse, mime, net, thread
    (4, "mail/imap/"),
    (5, "mail/cache/"), (5, "mail/sync/"), (5, "mail/ops/"), (5, "mail/search/"), (5, "mail/send/"),
    (5, "mail/autodiscover/"),
    (6, "mail/store/"), (6, "demo/"),
    (7, "commands/"),
    (8, "cli/"),
    (9, "main.cpp"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rank_of(relative):
    best = None
    for rank, prefix in LAYERS:
        if relative.startswith(prefix) and (best is None or len(prefix) > len(best[1])):
            best = (rank, prefix)
    return None if best is None else best[0]


def reverse_edges(root):
    edges = []
    unknown = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        relative = path.relative_to(root).as_posix()
        own = rank_of(relative)
        if own is None:
            unknown.append(relative)
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (root / included).exists():
                continue  # a system or generated header
            target = rank_of(included)
            if target is None:
                unknown.append(included)
            elif target > own:
                edges.append((relative, included))
    return edges, sorted(set(unknown))


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "cli" / "src"
    edges, unknown = reverse_edges(root)
    for relative in unknown:
        print(f"{relative}: not in any layer; add it to LAYERS in {pathlib.Path(__file__).name}")
    for source, target in edges:
        print(f"{source} -> {target}")
    if edges:
        print(f"{len(edges)} include(s) point to a higher layer")
    return 1 if edges or unknown else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
