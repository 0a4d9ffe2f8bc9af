#!/usr/bin/env python3
"""Refuses an #include "..." in src/ or crew-core/src that reaches a library
further down than the including file's own, as scripts/layers.txt orders them.

A quoted include is resolved as the compiler resolves it: beside the including
file first, then below src/ (and crew_core/... below crew-core/src). Headers that
do not exist in the tree resolve by their folder when it names one of ours
(generated headers such as base/program_version.h); any other is a system or
third-party header and is not checked.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".ipp", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def pattern_regex(pattern):
    out = ""
    i = 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out += ".*"
            i += 2
        elif pattern[i] == "*":
            out += "[^/]*"
            i += 1
        elif pattern[i] == "?":
            out += "[^/]"
            i += 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(out + r"\Z")


def read_layers(path):
    layers = []  # (name, rank, alone, [(pattern, regex)])
    for number, line in enumerate(path.read_text().splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        name, rest = words[0], words[1:]
        alone = "alone" in rest
        patterns = [w for w in rest if w != "alone"]
        if not patterns:
            sys.exit(f"{path}:{number}: library {name} names no paths")
        layers.append((name, len(layers), alone, [(p, pattern_regex(p)) for p in patterns]))
    return layers


def layer_of(relative, layers):
    best = None
    for layer in layers:
        for pattern, regex in layer[3]:
            if regex.match(relative) and (best is None or len(pattern) > best[0]):
                best = (len(pattern), layer)
    return best[1] if best else None


def resolve(including, target):
    """The repository path an include names, or None for a foreign header."""
    candidates = [including.parent / target, ROOT / "src" / target]
    if target.startswith("crew_core/"):
        candidates.append(ROOT / "crew-core" / "src" / target[len("crew_core/"):])
    for candidate in candidates:
        if candidate.is_file():
            return candidate.resolve().relative_to(ROOT).as_posix()
    first = target.split("/", 1)[0]
    if "/" in target and (ROOT / "src" / first).is_dir():
        return f"src/{target}"
    if target.startswith("crew_core/"):
        return f"crew-core/src/{target[len('crew_core/'):]}"
    return None


def main():
    layers = read_layers(ROOT / "scripts" / "layers.txt")
    faults = []
    for top in (ROOT / "src", ROOT / "crew-core" / "src"):
        for path in sorted(top.rglob("*")):
            if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
                continue
            relative = path.relative_to(ROOT).as_posix()
            own = layer_of(relative, layers)
            if own is None:
                faults.append(f"{relative}: belongs to no library of scripts/layers.txt")
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1))
                if target is None:
                    continue
                other = layer_of(target, layers)
                if other is None:
                    faults.append(f"{relative}:{number}: includes {target}, which belongs to no library")
                elif other[0] == own[0]:
                    continue
                elif own[2]:
                    faults.append(f"{relative}:{number}: {own[0]} stands alone but includes "
                                  f"\"{match.group(1)}\" of {other[0]}")
                elif other[1] > own[1]:
                    faults.append(f"{relative}:{number}: {own[0]} includes \"{match.group(1)}\" "
                                  f"of {other[0]}, which comes after it")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layering: {len(faults)} include(s) against scripts/layers.txt", file=sys.stderr)
        return 1
    print("layering: every include follows scripts/layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
