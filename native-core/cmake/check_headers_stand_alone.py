#!/usr/bin/env python3
"""Compiles every header below each given folder on its own: a translation
unit holding only `#include "<header>"`, with the flags of the target that
builds the folder and no precompiled header, so a header that uses what it
does not include fails here even where the precompiled header of the real
build hides it. The headers are found when the check runs, so a new one is
covered without a change here; they compile side by side, one compiler per
core this process may use.

Each flags file holds one compiler argument a line (written by the build:
language standard, include folders, definitions, options). The units and
their objects go to the work folder, named after the headers, so a compiler
cache (--launcher) answers for the headers that did not change.

Usage: check_headers_stand_alone.py --work <folder> --compiler <c++> [--launcher <ccache>]
                                    <folder> <flags file> [<folder> <flags file>]...
Exit status: 0 when every header compiles, 1 when one does not, 2 on wrong
use (no folder, a folder without headers, a missing flags file).
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys

HEADER_SUFFIXES = (".hpp", ".h")
# Lines of a failing compiler's answer shown per header before its first
# error: where the error was included or instantiated from.
CONTEXT_LINES = 6


class UsageError(Exception):
    pass


def headers_below(folder):
    return sorted(path for path in folder.rglob("*") if path.suffix in HEADER_SUFFIXES and path.is_file())


def areas_of(pairs):
    """[(folder, flags, headers)] for the folder / flags file pairs."""
    if not pairs or len(pairs) % 2:
        raise UsageError("give folders and their flags files in pairs")
    areas = []
    for folder, flags_file in zip(pairs[::2], pairs[1::2]):
        folder = pathlib.Path(folder).resolve()
        flags_file = pathlib.Path(flags_file)
        if not flags_file.is_file():
            raise UsageError(f"{flags_file}: no such flags file")
        flags = [line for line in flags_file.read_text(encoding="utf-8").splitlines() if line]
        headers = headers_below(folder) if folder.is_dir() else []
        if not headers:
            raise UsageError(f"{folder}: no headers to check")
        areas.append((folder, flags, headers))
    return areas


def first_error(errors):
    """The compiler's first error with the lines that lead to it."""
    lines = errors.splitlines()
    end = next((i for i, line in enumerate(lines) if "error:" in line), len(lines) - 1)
    return lines[max(0, end - CONTEXT_LINES):end + 1]


def compile_alone(command, unit):
    """Runs the compiler in the unit's folder: relative names keep the cache's
    entries valid for a checkout in another folder."""
    result = subprocess.run([*command, "-c", unit.name, "-o", unit.name + ".o"],
                            cwd=unit.parent, capture_output=True, text=True)
    return result.returncode, result.stderr


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__.split("Usage: ", 1)[1].split("Exit status")[0])
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("pairs", nargs="*")
    args = parser.parse_args(argv)
    try:
        areas = areas_of(args.pairs)
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2

    launcher = [args.launcher] if args.launcher else []
    jobs = []  # (header, command, unit)
    for index, (folder, flags, headers) in enumerate(areas):
        # The area's own folder first, as in its target's flags, so its
        # header wins over one of the same name in a folder named later.
        command = [*launcher, args.compiler, f"-I{folder}", *flags]
        for header in headers:
            name = header.relative_to(folder).as_posix()
            unit = args.work / str(index) / (name + ".cpp")
            unit.parent.mkdir(parents=True, exist_ok=True)
            text = f'#include "{name}"\n'
            if not unit.is_file() or unit.read_text(encoding="utf-8") != text:
                unit.write_text(text, encoding="utf-8")
            jobs.append((header, command, unit))

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        answers = pool.map(lambda job: compile_alone(job[1], job[2]), jobs)
        for (header, _, _), (status, errors) in zip(jobs, answers):
            if status != 0:
                failed.append((header, errors))

    for header, errors in failed:
        print(f"{header}: does not compile on its own")
        print("\n".join(f"    {line}" for line in first_error(errors)))
    if failed:
        print(f"{len(failed)} of {len(jobs)} headers do not compile on their own; "
              "include in each header what it uses.")
        return 1
    print(f"{len(jobs)} headers compile on their own.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
