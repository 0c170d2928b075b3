#!/usr/bin/env python3
"""Runs check_error_texts.py on small planted trees, one case at a time, and
on the real sources with one repeated sentence planted beside them.

Usage: check_error_texts_test.py <native-core/src> <desktop/src>
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_error_texts.py")
SOURCES = []  # native-core/src, desktop/src

# (name, {file: text}, verdict, the files the failure lists)
CASES = [
    ("the same sentence in two files",
     {"a.cpp": 'auto x() { return fail("gone", "It is gone."); }',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "fails", ["a.cpp", "b.cpp"]),
    ("the same sentence twice in one file",
     {"a.cpp": 'auto x() { return fail("gone", "It is gone."); }\n'
               'auto y() { return fail("lost", "It is gone."); }'},
     "passes", []),
    ("Error::make and Error{...}, whatever the code expression",
     {"a.cpp": 'Error x() { return Error::make(kCode, "It is gone."); }',
      "b.hpp": 'inline Error y() { return Error{std::string("gone"), "It is gone."}; }'},
     "fails", ["a.cpp", "b.hpp"]),
    ("an error record returned in braces and a maker ending in _error",
     {"a.hpp": 'inline constexpr Failure gone() { return {"gone", "It is gone."}; }',
      "b.cpp": 'Error x() { return refusal_error("It is gone."); }'},
     "fails", ["a.hpp", "b.cpp"]),
    ("a maker declared as returning Error from one text",
     {"a.hpp": "Error refuse(std::string_view message);",
      "b.cpp": 'auto x() { return fail(refuse("It is gone.")); }',
      "c.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "fails", ["b.cpp", "c.cpp"]),
    ("a named constant counts where it is defined",
     {"a.hpp": 'inline constexpr std::string_view kGone = "It is gone.";',
      "b.cpp": 'auto x() { return fail("gone", messages::kGone); }',
      "c.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "fails", ["a.hpp", "c.cpp"]),
    ("a constant no error uses is not an error text",
     {"a.hpp": 'inline constexpr std::string_view kGone = "It is gone.";',
      "c.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "passes", []),
    ("an HTTP error answer's body",
     {"a.cpp": 'auto x() { return HttpResponse::text(503, "It is gone."); }',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "fails", ["a.cpp", "b.cpp"]),
    ("an HTTP answer that is no error",
     {"a.cpp": 'auto x() { return HttpResponse::text(200, "It is gone."); }',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "passes", []),
    ("escapes are decoded: \\u2013 is the dash itself",
     {"a.cpp": 'auto x() { return fail("long", "Write 1\\u20134 words."); }',
      "b.cpp": 'auto y() { return fail("long", "Write 1\u20134 words."); }'},
     "fails", ["a.cpp", "b.cpp"]),
    ("adjacent literals on several lines are one sentence; a raw literal is one too",
     {"a.cpp": 'auto x() {\n  return fail("gone",\n              "It is "\n              "gone.");\n}',
      "b.cpp": 'auto y() { return fail("gone", R"(It is gone.)"); }'},
     "fails", ["a.cpp", "b.cpp"]),
    ("comments are skipped",
     {"a.cpp": '// return fail("gone", "It is gone.");\n/* Error::make("gone", "It is gone.") */ int x;',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "passes", []),
    ("the same text outside an error",
     {"a.cpp": 'void x() { log("It is gone."); }',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "passes", []),
    ("a message built at run time is not compared",
     {"a.cpp": 'auto x(std::string t) { return fail("gone", t + "It is gone."); }',
      "b.cpp": 'auto y() { return fail("gone", "It is gone."); }'},
     "passes", []),
]


def run(*folders):
    return subprocess.run([sys.executable, str(CHECK), *map(str, folders)], capture_output=True, text=True)


def plant(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text + "\n", encoding="utf-8")


class CheckErrorTexts(unittest.TestCase):
    def test_cases(self):
        for name, files, verdict, listed in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, files)
                result = run(root)
                self.assertEqual(result.returncode, 1 if verdict == "fails" else 0, result.stdout + result.stderr)
                named = sorted(line.strip().rsplit(":", 1)[0] for line in result.stdout.splitlines()
                               if line.startswith("  "))
                self.assertEqual(named, sorted(str(root / f) for f in listed), result.stdout)

    def test_the_sources_pass_until_a_sentence_is_repeated_beside_them(self):
        self.assertEqual(run(*SOURCES).returncode, 0)
        with tempfile.TemporaryDirectory() as folder:
            planted = pathlib.Path(folder) / "planted.cpp"
            planted.write_text('auto x() { return fail("invalid_note", "Nota non trovata."); }\n', encoding="utf-8")
            result = run(*SOURCES, folder)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"  {planted}:1", result.stdout)
        self.assertIn("workspace/store/errors.cpp:", result.stdout)

    def test_inline_names_each_sentence_written_outside_an_errors_file(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {"notes/note_errors.cpp": 'Error gone() { return Error::make("gone", "It is gone."); }',
                         "store/error.hpp": 'inline Error lost() { return {"lost", "It is lost."}; }'})
            self.assertEqual(run("--inline", root).returncode, 0)
            plant(root, {"notes/notes.cpp": 'auto x() { return fail("gone", "It went."); }'})
            result = run("--inline", root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith(str(root))],
                         [f"{root / 'notes/notes.cpp'}:1: 'It went.'"])

    def test_the_sources_write_every_sentence_in_an_errors_file(self):
        result = run("--inline", *SOURCES)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_missing_folder_is_a_usage_error(self):
        self.assertEqual(run().returncode, 2)
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run(pathlib.Path(folder) / "missing").returncode, 2)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    SOURCES.extend(sys.argv[1:])
    unittest.main(argv=sys.argv[:1])
