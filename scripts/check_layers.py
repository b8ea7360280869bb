#!/usr/bin/env python3
"""Checks that the engine's folders depend only downward.

Reads every `#include "..."` (and the `#include <...>` of wrapped libraries) in src/ and
bindings/ and fails when
  - a file includes a file of a higher layer, or a peer it may not see (see LAYERS);
  - the headers include each other in a cycle;
  - a library header is included outside the module that wraps it (see WRAPPED), directly or
    through one of that module's headers;
  - a quoted include names no file of the tree.

Usage: scripts/check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
Exit status 0 when the tree is clean, 1 with one line per finding otherwise.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# Layers from the bottom up. A module may include modules of lower layers. Within one layer,
# modules of a "peers may include" layer may include each other as long as the modules form no
# cycle; modules of a "sealed" layer may not include each other at all.
#
# Services: tokens, media and capability stand alone; lang (stop words, language detection,
# stemming) may use them; select (SimHash, keep-count estimate, coverage sampling) may use lang's
# word routines, so it sits above lang.
LAYERS: list[tuple[str, bool, list[str]]] = [
    # (name, peers may include each other, modules)
    ("base", True, ["error", "text", "json", "request"]),
    ("services", False, ["tokens", "media", "capability"]),
    ("lang", False, ["lang"]),
    ("select", False, ["select"]),
    ("provider", False, ["provider"]),
    ("config", False, ["config"]),
    ("pipeline", False, ["pipeline"]),
    ("stages/shared", False, ["stages/shared"]),
    # Each stage (a folder or a single file under src/stages/) is a module of this layer; stages
    # share code only through stages/shared/ or a lower layer.
    ("stages", False, ["stages/*"]),
    ("registry", False, ["stages/registry"]),
    ("engine", False, ["engine"]),
    ("bindings", True, ["bindings", "include"]),
]

# Library headers (by include prefix) and the modules allowed to include them.
WRAPPED: dict[str, tuple[str, ...]] = {
    "unicode/": ("text",),
    "pcre2": ("text",),
    "toml++/": ("config",),
    "cld2/": ("lang",),
    "libstemmer": ("lang",),
    "png.h": ("media",),
    "spng": ("media",),
    "turbojpeg": ("media",),
    "jpeglib": ("media",),
    "tree_sitter/": ("stages/*",),
}

ROOT_FILE_MODULES = {"error": "error", "stderr_line": "error", "engine": "engine"}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')


def module_of(root: Path, path: Path) -> str | None:
    """The module a file belongs to: its folder below src/ (stage folders and single-file stages
    each their own), 'bindings' or 'include'."""
    rel = path.relative_to(root)
    parts = rel.parts
    if parts[0] in ("bindings", "include"):
        return parts[0]
    if parts[0] != "src":
        return None
    if len(parts) == 2:
        return ROOT_FILE_MODULES.get(Path(parts[1]).stem)
    if parts[1] == "stages":
        if len(parts) == 3:
            stem = Path(parts[2]).stem
            return "stages/registry" if stem == "registry" else "stages/" + stem
        return "stages/" + parts[2]
    return parts[1]


def layer_of(module: str) -> tuple[int, bool]:
    for rank, (_, peers, modules) in enumerate(LAYERS):
        for pattern in modules:
            if pattern == module:
                return rank, peers
            if pattern.endswith("/*") and module.startswith(pattern[:-1]):
                fixed = {m for _, _, ms in LAYERS for m in ms if not m.endswith("/*")}
                if module not in fixed:
                    return rank, peers
    raise KeyError(module)


def matches(module: str, patterns: tuple[str, ...]) -> bool:
    return any(module == p or (p.endswith("/*") and module.startswith(p[:-1])) for p in patterns)


def resolve(root: Path, including: Path, name: str) -> Path | None:
    for base in (including.parent, root / "src", root / "include"):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def find_cycle(graph: dict[Path, set[Path]]) -> list[Path] | None:
    """One include cycle among the nodes of `graph`, or None."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {node: WHITE for node in graph}
    for start in sorted(graph):
        if colour[start] != WHITE:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        colour[start] = GREY
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                colour[node] = BLACK
                stack.pop()
                path.pop()
                continue
            if colour.get(child, BLACK) == GREY:
                return path[path.index(child):] + [child]
            if colour.get(child) == WHITE:
                colour[child] = GREY
                path.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def check(root: Path) -> list[str]:
    root = root.resolve()
    files = sorted(
        p.resolve()
        for folder in ("src", "bindings", "include")
        if (root / folder).is_dir()
        for p in (root / folder).rglob("*")
        if p.suffix in (".h", ".hpp", ".cpp", ".c")
    )
    problems: list[str] = []
    header_graph: dict[Path, set[Path]] = {}
    module_edges: dict[str, set[str]] = {}
    # Headers that include a wrapped library themselves: library -> those headers.
    library_headers: dict[str, set[Path]] = {}
    modules: dict[Path, str] = {}

    for path in files:
        rel = path.relative_to(root)
        module = module_of(root, path)
        if module is None:
            problems.append(f"{rel}: belongs to no module")
            continue
        try:
            rank, _ = layer_of(module)
        except KeyError:
            problems.append(f"{rel}: module '{module}' has no layer in scripts/check_layers.py")
            continue
        header_graph.setdefault(path, set())
        modules[path] = module
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            found = INCLUDE_RE.match(line)
            if not found:
                continue
            kind, name = found.groups()
            where = f"{rel}:{number}"
            if kind == "<":
                for prefix, owners in WRAPPED.items():
                    if not name.startswith(prefix):
                        continue
                    if not matches(module, owners):
                        problems.append(
                            f"{where}: <{name}> belongs to {', '.join(owners)}, not '{module}'")
                    elif path.suffix in (".h", ".hpp"):
                        library_headers.setdefault(prefix, set()).add(path)
                continue
            target = resolve(root, path, name)
            if target is None:
                problems.append(f'{where}: "{name}" names no file of the tree')
                continue
            header_graph[path].add(target)
            target_module = module_of(root, target)
            if target_module is None or target_module == module:
                continue
            target_rank, peers = layer_of(target_module)
            if target_rank > rank:
                problems.append(f'{where}: "{name}" reaches up from {module} '
                                f"({LAYERS[rank][0]}) into {target_module} "
                                f"({LAYERS[target_rank][0]})")
            elif target_rank == rank:
                if not peers:
                    problems.append(f'{where}: "{name}": {module} may not include its peer '
                                    f"{target_module}")
                else:
                    module_edges.setdefault(module, set()).add(target_module)

    # A file outside a library's module must not see the library through that module's headers.
    for path in sorted(modules):
        reached: set[Path] = set()
        todo = list(header_graph.get(path, ()))
        while todo:
            header = todo.pop()
            if header in reached:
                continue
            reached.add(header)
            todo.extend(header_graph.get(header, ()))
        for prefix, headers in sorted(library_headers.items()):
            if matches(modules[path], WRAPPED[prefix]):
                continue
            for header in sorted(reached & headers):
                problems.append(f"{path.relative_to(root)}: sees <{prefix}...> through "
                                f"{header.relative_to(root)}")

    cycle = find_cycle(header_graph)
    if cycle:
        problems.append("include cycle: " + " -> ".join(str(p.relative_to(root)) for p in cycle))
    module_cycle = find_cycle({m: module_edges.get(m, set()) for m in module_edges})
    if module_cycle:
        problems.append("module cycle: " + " -> ".join(module_cycle))
    return problems


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check_layers: the include graph runs downward only")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
