#!/usr/bin/env python3
"""Fails when a part of the workspace can send a request path it chose itself.

The include check keeps a part of native-core/src/workspace/ from calling a
part above it. The one way up that it cannot see is the request entry,
`workspace_dispatch` and `workspace_dispatch_text` of workspace/dispatcher.hpp,
which every part may include: it runs any path, so whoever holds it can reach
every part. Bridges forward through it the paths their callers give them; no
part may choose a path of its own. A part that needs another part's answer is
handed a function for exactly that answer, built by the composition root.

The script reads the C++ files (.hpp, .cpp) of <native-core/src> and
<desktop/src> and fails on
  1. a call of the request entry in a part (a folder of workspace/) whose path,
     its second argument, is written in the code: it holds a string literal or
     a text constant (`kName`, `ns::kName`); a path the part received passes;
  2. the request entry used as a value anywhere (its address taken, passed on
     or stored: the name followed by anything but "("), so nobody hands it to
     a part;
  3. in workspace/ (root and parts), a lambda that calls the request entry
     with one of its own parameters as the path: a function value that sends
     any path.
The files of the composition root (the top of workspace/) and the desktop may
name any path. Comments are skipped. The check reads tokens, not types: a path
kept in a local variable first, or a named function that forwards any path
and is handed down, is not seen; those are left to review.

Usage: check_request_direction.py <native-core/src> <desktop/src>
Exit status: 0 when nothing is found, 1 when something is, 2 on a usage error.
"""

import pathlib
import sys

sys.dont_write_bytecode = True  # leave no cache beside the sources
from check_error_texts import CONSTANT, arguments, tokens  # noqa: E402

ENTRY = {"workspace_dispatch", "workspace_dispatch_text"}
LAMBDA_TRAILERS = {"mutable", "noexcept", "constexpr"}


def part_of(path, core):
    """The workspace part `path` belongs to, "." for the composition root,
    None outside workspace/ or outside `core`."""
    try:
        inside = path.relative_to(core / "workspace").parts
    except ValueError:
        return None
    return inside[0] if len(inside) > 1 else "."


def names_a_path(arg):
    return any(kind == "str" or (kind == "id" and CONSTANT.fullmatch(value)) for kind, value, _ in arg)


def opening(toks, close, opener, closer):
    """The index of the bracket `opener` that the bracket at `close` ends."""
    depth = 0
    for k in range(close, -1, -1):
        kind, value, _ = toks[k]
        if kind == "op" and value == closer:
            depth += 1
        elif kind == "op" and value == opener:
            depth -= 1
            if depth == 0:
                return k
    return -1


def lambda_parameters(toks, brace):
    """The parameter names of the lambda whose body opens at `brace`, or None
    when the block is no lambda's body."""
    k = brace - 1
    # Skip the specifiers and a trailing return type back to the ")".
    while k >= 0 and not (toks[k][0] == "op" and toks[k][1] in ");{}"):
        if toks[k][0] == "op" and toks[k][1] not in "<>:,&*-":
            return None
        k -= 1
    if k < 0 or toks[k][1] != ")":
        return None
    between = [value for _, value, _ in toks[k + 1:brace]]
    if between and between[0] not in LAMBDA_TRAILERS and between[:2] != ["-", ">"]:
        return None
    start = opening(toks, k, "(", ")")
    if start <= 0 or toks[start - 1][1] != "]":
        return None
    names = set()
    for param in arguments(toks, start + 1):
        declared = [value for kind, value, _ in param[:next((i for i, t in enumerate(param) if t[1] == "="),
                                                               len(param))] if kind == "id"]
        if declared:
            names.add(declared[-1])
    return names


def enclosing_lambda_parameters(toks, at):
    """The parameter names of every lambda whose body holds toks[at]."""
    names, depth = set(), 0
    for k in range(at - 1, -1, -1):
        kind, value, _ = toks[k]
        if kind != "op":
            continue
        if value == "}":
            depth += 1
        elif value == "{":
            if depth:
                depth -= 1
            else:
                names |= lambda_parameters(toks, k) or set()
    return names


def offences(path, core):
    """Each (line, what) that `path` breaks."""
    text = path.read_text(encoding="utf-8")
    if "workspace_dispatch" not in text:  # both names of the entry hold it
        return
    part = part_of(path, core)
    toks = tokens(text)
    for i, (kind, value, line) in enumerate(toks):
        if kind != "id" or value not in ENTRY:
            continue
        if i + 1 >= len(toks) or toks[i + 1][1] != "(":
            yield line, f"{value} used as a value; hand a part a function for the answer it needs"
            continue
        args = arguments(toks, i + 2)
        if len(args) < 2:
            continue
        if part not in (None, ".") and names_a_path(args[1]):
            yield line, f"{value} sends a path written in the part {part}; a part forwards only paths it is given"
        if part is not None and {v for k, v, _ in args[1] if k == "id"} & enclosing_lambda_parameters(toks, i):
            yield line, f"{value} in a lambda that sends the path it is given; build the answer the part needs"


def main(argv):
    if len(argv) != 3 or not all(pathlib.Path(folder).is_dir() for folder in argv[1:]):
        print("Usage: check_request_direction.py <native-core/src> <desktop/src>", file=sys.stderr)
        return 2
    core = pathlib.Path(argv[1])
    found = []
    for folder in argv[1:]:
        for path in sorted(p for p in pathlib.Path(folder).rglob("*") if p.suffix in (".hpp", ".cpp")):
            found += [(path, line, what) for line, what in offences(path, core)]
    for path, line, what in found:
        print(f"  {path}:{line}: {what}")
    if found:
        print(f"{len(found)} ways for a part to send a path it chose; see {pathlib.Path(__file__).name}.")
        return 1
    print("No part of the workspace sends a path it chose.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
