#!/usr/bin/env python3
"""Checks every project include against the layer table in docs/architecture.md.

The table is the one source of truth: each row names a folder and the folders
it may use. A folder may always include itself. A `win/` subfolder is its
layer's Windows side: it may use its own layer, what that layer may use, the
Windows sides of those, and `handles/win/`. Portable code never includes a
`win/` header. Folders outside the table (tests, benchmarks, fuzzers) may use
anything.

Usage: scripts/check-layers.py [--root DIR]   (exit 1 on a forbidden include)
"""
import argparse
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*`([a-z]+(?:/win)?)/`\s*\|([^|]*)\|")
FOLDER = re.compile(r"`([a-z]+(?:/win)?)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/(win/)?[^"]+"', re.M)
SOURCES = ("*.cpp", "*.h", "*.rc")


def read_table(doc: pathlib.Path) -> dict[str, set[str]]:
    table: dict[str, set[str]] = {}
    for line in doc.read_text(encoding="utf-8").splitlines():
        m = ROW.match(line)
        if m and m.group(1) != "folder":
            table[m.group(1)] = set(FOLDER.findall(m.group(2)))
    if not table:
        sys.exit(f"check-layers: no layer table in {doc}")
    return table


def allowed(table: dict[str, set[str]], layer: str, win: bool) -> set[str]:
    uses = {layer} | table.get(layer, set())
    if not win:
        return uses
    return uses | {u + "/win" for u in uses if not u.endswith("/win")} | {"handles/win"}


def check(root: pathlib.Path) -> list[str]:
    table = read_table(root / "docs" / "architecture.md")
    layers = {name.split("/")[0] for name in table}
    problems = []
    for pattern in SOURCES:
        for path in sorted(root.rglob(pattern)):
            rel = path.relative_to(root)
            if rel.parts[0] not in layers or "build" in rel.parts:
                continue
            layer = rel.parts[0]
            win = len(rel.parts) > 2 and rel.parts[1] == "win"
            if layer == "handles":  # only a Windows side
                layer, win = "handles/win", True
            ok = allowed(table, layer, win)
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                target = m.group(1) + ("/win" if m.group(2) else "")
                if m.group(1) not in layers:
                    continue  # not ours
                if target not in ok:
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{rel}:{line}: includes {target}/, which {layer}/"
                                    f"{'win/' if win and not layer.endswith('/win') else ''}"
                                    f" may not use (docs/architecture.md)")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    args = parser.parse_args()
    problems = check(args.root)
    for p in problems:
        print(p)
    print(f"check-layers: {'ok' if not problems else str(len(problems)) + ' forbidden includes'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
