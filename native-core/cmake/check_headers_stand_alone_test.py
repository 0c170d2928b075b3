#!/usr/bin/env python3
"""Runs check_headers_stand_alone.py on small planted folders, one case at a
time, with the flags the build wrote for native-core and the desktop: a
header that uses what it does not include fails it and is named, one that
includes what it uses passes.

Usage: check_headers_stand_alone_test.py <c++> <core flags file> [<desktop flags file>]
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_headers_stand_alone.py")
SETUP = {}  # compiler, and the flags file of each area

USES_JSON = "inline std::string planted(const nlohmann::json& value) { return value.dump(); }"

# (name, area, {header: text}, the headers the failure names)
CASES = [
    ("nlohmann::json used without an include", "core",
     {"json/planted.hpp": "#pragma once\n#include <string>\n" + USES_JSON},
     ["json/planted.hpp"]),
    ("the whole nlohmann::json used with only json_fwd.hpp", "core",
     {"json/planted.hpp": "#pragma once\n#include <string>\n#include <nlohmann/json_fwd.hpp>\n" + USES_JSON},
     ["json/planted.hpp"]),
    ("nlohmann::json used with json.hpp", "core",
     {"json/planted.hpp": "#pragma once\n#include <string>\n#include <nlohmann/json.hpp>\n" + USES_JSON},
     []),
    ("a reference to nlohmann::json needs only json_fwd.hpp", "core",
     {"json/planted.hpp": "#pragma once\n#include <string>\n#include <nlohmann/json_fwd.hpp>\n"
                          "std::string planted(const nlohmann::json& value);"},
     []),
    ("the core's own headers are found; each header is a unit of its own", "core",
     {"core/planted_a.hpp": '#pragma once\n#include "core/error.hpp"\n'
                            "inline tesmora::Result<int> planted_a() { return 1; }",
      "core/planted_b.hpp": "#pragma once\ninline auto planted_b() { return planted_a(); }"},
     ["core/planted_b.hpp"]),
    ("a header in a new folder is found", "core",
     {"workspace/planted_area/deeper/planted.hpp": "#pragma once\nstd::string planted();"},
     ["workspace/planted_area/deeper/planted.hpp"]),
    ("GTK and WebKitGTK reach the desktop's headers", "desktop",
     {"shell/planted.hpp": "#pragma once\n#include <webkit2/webkit2.h>\n"
                           "inline void planted(WebKitWebView* view) { gtk_widget_show(GTK_WIDGET(view)); }"},
     []),
    ("a GTK type used without an include", "desktop",
     {"shell/planted.hpp": "#pragma once\ninline void planted(GtkWidget* widget) { gtk_widget_show(widget); }"},
     ["shell/planted.hpp"]),
]


def run(*pairs):
    return subprocess.run([sys.executable, str(CHECK), "--work", str(pairs[0].parent / "units"),
                           "--compiler", SETUP["compiler"], *map(str, pairs)],
                          capture_output=True, text=True)


class CheckHeadersStandAlone(unittest.TestCase):
    def test_cases(self):
        for name, area, files, named in CASES:
            if area not in SETUP:
                continue
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder) / "src"
                for header, text in files.items():
                    path = root / header
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text + "\n", encoding="utf-8")
                result = run(root, SETUP[area])
                self.assertEqual(result.returncode, 1 if named else 0, result.stdout + result.stderr)
                failing = sorted(line.split(": does not compile", 1)[0] for line in result.stdout.splitlines()
                                 if line.endswith(": does not compile on its own"))
                self.assertEqual(failing, sorted(str(root / header) for header in named), result.stdout)

    def test_a_folder_without_headers_or_flags_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder) / "src"
            root.mkdir()
            self.assertEqual(run(root, SETUP["core"]).returncode, 2)
            (root / "planted.hpp").write_text("#pragma once\n", encoding="utf-8")
            self.assertEqual(run(root, root / "missing.flags").returncode, 2)
            self.assertEqual(run(root, SETUP["core"]).returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    SETUP["compiler"] = sys.argv[1]
    SETUP["core"] = sys.argv[2]
    if len(sys.argv) == 4:
        SETUP["desktop"] = sys.argv[3]
    unittest.main(argv=sys.argv[:1])
