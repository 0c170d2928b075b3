#!/usr/bin/env python3
"""Runs check_request_direction.py on small planted trees, one case at a
time, and on a copy of the real sources with the POHODA connector card
sending the room's Tavrimeno state itself again.

Usage: check_request_direction_test.py <native-core/src> <desktop/src>
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_request_direction.py")
SOURCES = []  # native-core/src, desktop/src

PART = "core/workspace/vexo_rooms/planted.cpp"
ROOT = "core/workspace/planted.cpp"
DESKTOP = "desktop/stage/planted.cpp"
FORWARDING_LAMBDA = "auto send = [](const auto& ws, std::string_view path, const RequestData& data) {\n" \
                    "  return workspace_dispatch(ws, path, data);\n};"

# (name, {file: text}, the files the failure lists; none: the check passes)
CASES = [
    ("a part sends a path it writes",
     {PART: 'auto x(const Ptr& room) { return workspace_dispatch(room, "tavrimeno/state", Json::object()); }'},
     [PART]),
    ("a part sends a text constant, qualified or not, through either entry",
     {PART: 'auto x(const Ptr& room) { return workspace_dispatch_text(room, paths::kState, std::nullopt); }',
      "core/workspace/notes/planted.hpp": 'inline auto y(const Ptr& ws) { return workspace::workspace_dispatch(ws, kNotes, {}); }'},
     [PART, "core/workspace/notes/planted.hpp"]),
    ("a part builds a path from a literal, across lines",
     {PART: 'auto x(const Ptr& room, std::string_view rest) {\n  return workspace_dispatch(\n      room,\n'
            '      std::string("room/") + std::string(rest),\n      data);\n}'},
     [PART]),
    ("a part forwards the path it was given (a bridge)",
     {PART: 'auto x(const Ptr& ws, const Inner& inner) { return workspace_dispatch(ws, inner->path, inner->data); }\n'
            'auto y(const Ptr& ws, std::string_view path, const Data& d) {\n'
            '  return [&] { return workspace_dispatch(ws, path, d); }();\n}'},
     []),
    ("the root and the desktop may send any path",
     {ROOT: 'auto x(const Ptr& room) { return workspace_dispatch(room, "tavrimeno/state", Json::object()); }\n'
            'const Reads reads{.read = [](const Ptr& room) -> Result<Json> {\n'
            '  return workspace_dispatch(room, "tavrimeno/company", Json{{"company_id", "c"}}); }};',
      DESKTOP: 'auto x(const Ptr& ws) { return workspace::workspace_dispatch(ws, "tavrimeno/state", Json::object()); }'},
     []),
    ("the root hands the entry to a part",
     {ROOT: 'auto x(const Ptr& ws, std::string_view path, const Data& d) {\n'
            '  return handle_vexo_request(ws, path, d, &workspace_dispatch);\n}'},
     [ROOT]),
    ("the desktop hands the qualified entry on",
     {DESKTOP: 'auto x() { return run(&workspace::workspace_dispatch); }'},
     [DESKTOP]),
    ("a part stores the entry",
     {PART: 'const RoomRequest send = workspace_dispatch;'},
     [PART]),
    ("a lambda in a part or the root that sends any path it is given",
     {PART: FORWARDING_LAMBDA,
      ROOT: 'auto reads() {\n  return Reads{[](const Ptr& ws, std::string_view p) mutable -> Result<nlohmann::json> {\n'
            '    return workspace_dispatch_text(ws, p, std::nullopt);\n  }};\n}'},
     [PART, ROOT]),
    ("the desktop's own forwarding lambda",
     {DESKTOP: FORWARDING_LAMBDA},
     []),
    ("comments are skipped",
     {PART: '// workspace_dispatch(room, "tavrimeno/state", {}) and &workspace_dispatch\n'
            '/* const RoomRequest send = workspace_dispatch; */ int x;'},
     []),
]


def run(core, desktop):
    return subprocess.run([sys.executable, str(CHECK), str(core), str(desktop)], capture_output=True, text=True)


def listed(result):
    """The files the check's failure names."""
    return sorted({line.strip().split(":", 1)[0] for line in result.stdout.splitlines() if line.startswith("  ")})


def replace_once(path, old, new):
    text = path.read_text(encoding="utf-8")
    if text.count(old) != 1:
        raise AssertionError(f"{path} no longer holds {old!r} once; plant the fault anew")
    path.write_text(text.replace(old, new), encoding="utf-8")


class CheckRequestDirection(unittest.TestCase):
    def test_cases(self):
        for name, files, failing in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                for tree in ("core/workspace/vexo_rooms", "desktop"):
                    (root / tree).mkdir(parents=True)
                for file, text in files.items():
                    (root / file).parent.mkdir(parents=True, exist_ok=True)
                    (root / file).write_text(text + "\n", encoding="utf-8")
                result = run(root / "core", root / "desktop")
                self.assertEqual(result.returncode, 1 if failing else 0, result.stdout + result.stderr)
                self.assertEqual(listed(result), sorted(str(root / f) for f in failing), result.stdout)

    def test_the_sources_pass_until_the_card_sends_the_rooms_requests_itself(self):
        self.assertEqual(run(*SOURCES).returncode, 0, run(*SOURCES).stdout)
        with tempfile.TemporaryDirectory() as folder:
            core, desktop = pathlib.Path(folder) / "core", pathlib.Path(folder) / "desktop"
            keep = shutil.ignore_patterns("*.md", "*.txt", "*.json", "*.ts", "*.html", "*.css")
            shutil.copytree(SOURCES[0], core, ignore=keep)
            shutil.copytree(SOURCES[1], desktop, ignore=keep)
            card = core / "workspace/vexo_rooms/pohoda_connector_actions.cpp"
            replace_once(card, "room_binding.read_state(room)",
                         'workspace_dispatch(room, "tavrimeno/state", nlohmann::json::object())')
            dispatcher = core / "workspace/dispatcher.cpp"
            replace_once(dispatcher, "handle_vexo_request(ws, path, data, pohoda_room_binding())",
                         "handle_vexo_request(ws, path, data, &workspace_dispatch)")
            result = run(core, desktop)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(listed(result), sorted([str(card), str(dispatcher)]), result.stdout)

    def test_a_missing_folder_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run(folder, pathlib.Path(folder) / "missing").returncode, 2)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    SOURCES.extend(sys.argv[1:])
    unittest.main(argv=sys.argv[:1])
