#!/usr/bin/env python3
"""Fails when one error sentence is written in two source files.

Every error text is written once, in the errors file of the lowest part that
all its users may include; the other files call that file's maker. This
script reads the C++ files (.hpp, .cpp) under the folders it is given and
collects each error message written as

  - the message of `fail(code, M)`, `Error::make(code, M)`, `Error{code, M}`
    or `return {"code", M}` (an error record built from a code and a text);
  - the one argument of a maker `name(M)`: a function declared somewhere in
    the folders as returning `Error` from one `std::string_view` or
    `std::string`, or any function whose name ends in `_error`;
  - the body of an HTTP error answer, `HttpResponse::text(status, M)` with a
    status of 400 or more;

where M is a string literal (adjacent literals are joined) or the name of a
text constant, `kName` or `ns::kName`. A sentence is written where its
literal is: at the call, or, for a constant, at each definition
`kName = "...";` of that name in the folders.
Comments are skipped and escapes decoded, so "\\u2013" and the character
itself are the same sentence. A sentence written in two or more files fails
the check, which lists it with each file and line.

With --inline it lists instead each sentence written outside an errors file
(a file whose name, less its extension, ends in "errors" or "error").

Usage: check_error_texts.py [--inline] FOLDER [FOLDER...]
Exit status: 0 when every sentence is written in one file (with --inline:
in an errors file), 1 when not, 2 on a usage error.
"""

import pathlib
import re
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER = re.compile(r"[0-9][0-9A-Za-z_.']*")
STRING_START = re.compile(r'(?:u8|u|U|L)?(R?)"')
CONSTANT = re.compile(r"k[A-Z][A-Za-z0-9]*")
CODE = re.compile(r"[a-z][a-z0-9_]*")
MAKER = re.compile(r"\bError\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*(?:const\s+)?std::(?:string_view|string)\s*&?\s*"
                   r"[A-Za-z_0-9]*\s*\)")
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}
OPENERS = "([{"
CLOSERS = ")]}"


def decode(body):
    """The text of a literal's body with its escapes decoded."""
    out, i = [], 0
    while i < len(body):
        if body[i] != "\\":
            out.append(body[i])
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "uU":
            width = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif e == "x":
            digits = re.match(r"[0-9A-Fa-f]+", body[i + 2:]).group(0)
            out.append(chr(int(digits, 16)))
            i += 2 + len(digits)
        else:
            out.append(e)
            i += 2
    return "".join(out)


def tokens(text):
    """The file's tokens as (kind, value, line): "id" for names, "num" for
    numbers, "str" for string literals (value: the decoded text), "op" for
    any other character. Comments, character literals and spaces are
    dropped."""
    out, i, line, n = [], 0, 1, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            line += c == "\n"
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif m := STRING_START.match(text, i):
            if m.group(1):  # raw: R"delimiter( ... )delimiter"
                open_paren = text.index("(", m.end())
                closing = ")" + text[m.end():open_paren] + '"'
                end = text.index(closing, open_paren)
                value, after = text[open_paren + 1:end], end + len(closing)
            else:
                k = m.end()
                while text[k] != '"':
                    k += 2 if text[k] == "\\" else 1
                value, after = decode(text[m.end():k]), k + 1
            out.append(("str", value, line))
            line += text.count("\n", i, after)
            i = after
        elif c == "'":
            k = i + 1
            while text[k] != "'":
                k += 2 if text[k] == "\\" else 1
            i = k + 1
        elif m := IDENT.match(text, i):
            out.append(("id", m.group(0), line))
            i = m.end()
        elif m := NUMBER.match(text, i):
            out.append(("num", m.group(0), line))
            i = m.end()
        else:
            out.append(("op", c, line))
            i += 1
    return out


def arguments(toks, start):
    """The arguments of the call whose opening bracket is toks[start - 1],
    each a list of tokens, split at the commas outside nested brackets."""
    args, current, depth = [], [], 0
    for tok in toks[start:]:
        kind, value, _ = tok
        if kind == "op" and value in OPENERS:
            depth += 1
        elif kind == "op" and value in CLOSERS:
            if depth == 0:
                args.append(current)
                return args
            depth -= 1
        elif kind == "op" and value == "," and depth == 0:
            args.append(current)
            current = []
            continue
        current.append(tok)
    return args


def literal(arg):
    """(text, line) when `arg` is one or more string literals, else None."""
    if not arg or any(kind != "str" for kind, _, _ in arg):
        return None
    return "".join(value for _, value, _ in arg), arg[0][2]


class Tree:
    """The C++ files under the given folders, read once: their tokens, the
    makers they declare and the text constants they define."""

    def __init__(self, folders):
        self.files = {}      # path -> tokens
        self.makers = set()  # functions returning Error from one text
        self.constants = {}  # kName -> {path: (text, line)}
        for folder in folders:
            for path in sorted(p for p in pathlib.Path(folder).rglob("*") if p.suffix in (".hpp", ".cpp")):
                text = path.read_text(encoding="utf-8")
                toks = tokens(text)
                self.files[str(path)] = toks
                self.makers.update(MAKER.findall(text))
                for i in range(len(toks) - 2):
                    if not (toks[i][0] == "id" and CONSTANT.fullmatch(toks[i][1]) and toks[i + 1][1] == "="):
                        continue
                    end = i + 2
                    while end < len(toks) and toks[end][0] == "str":
                        end += 1
                    found = literal(toks[i + 2:end])
                    if found and end < len(toks) and toks[end][1] == ";":
                        self.constants.setdefault(toks[i][1], {}).setdefault(str(path), found)

    def messages(self, path, arg):
        """Each (text, file, line) where the message `arg` of a call in
        `path` is written: the literals at the call, or every definition of
        the constant it names; nothing for any other expression."""
        found = literal(arg)
        if found:
            return [(found[0], path, found[1])]
        if not arg or arg[-1][0] != "id" or any(kind not in ("id", "op") or (kind == "op" and value != ":")
                                                for kind, value, _ in arg):
            return []
        definitions = self.constants.get(arg[-1][1], {})
        return [(text, where, line) for where, (text, line) in definitions.items()]

    def call_at(self, toks, i):
        """(index after the opening bracket, message argument, argument
        count) when toks[i] starts an error-building call, else None."""
        kind, value, _ = toks[i]
        after = [t[1] for t in toks[i + 1:i + 5]]
        previous = toks[i - 1][1] if i else ""
        if kind == "id" and value == "fail" and after[:1] == ["("] and previous not in (".", ">", ":"):
            return i + 2, 1, 2
        if kind == "id" and value == "Error" and after[:4] == [":", ":", "make", "("]:
            return i + 5, 1, 2
        if kind == "id" and value == "Error" and after[:1] == ["{"]:
            return i + 2, 1, 2
        if (kind, value) == ("op", "{") and previous == "return" and i + 1 < len(toks) \
                and toks[i + 1][0] == "str" and CODE.fullmatch(toks[i + 1][1]):
            return i + 1, 1, 2
        if kind == "id" and value == "text" and i >= 3 and toks[i - 3][1] == "HttpResponse" and previous == ":" \
                and after[:1] == ["("] and toks[i + 2][0] == "num" and toks[i + 2][1].isdigit() \
                and int(toks[i + 2][1]) >= 400:
            return i + 2, 1, 2
        if kind == "id" and (value in self.makers or value.endswith("_error")) and after[:1] == ["("]:
            return i + 2, 0, 1
        return None

    def sentences(self, path):
        """Each (sentence, file, line) of the error messages built in
        `path`, with the place its text is written."""
        toks = self.files[path]
        for i in range(len(toks)):
            call = self.call_at(toks, i)
            if call is None:
                continue
            opened, index, count = call
            args = arguments(toks, opened)
            if len(args) == count:
                yield from self.messages(path, args[index])


def is_errors_file(path):
    return re.search(r"errors?$", pathlib.Path(path).stem) is not None


def main(argv):
    inline = argv[1:2] == ["--inline"]
    folders = argv[2:] if inline else argv[1:]
    if not folders or not all(pathlib.Path(folder).is_dir() for folder in folders):
        print("Usage: check_error_texts.py [--inline] FOLDER [FOLDER...]", file=sys.stderr)
        return 2
    tree = Tree(folders)
    places = {}  # sentence -> {file: first line}
    for path in tree.files:
        for sentence, where, line in tree.sentences(path):
            places.setdefault(sentence, {}).setdefault(where, line)
    if inline:
        outside = sorted((where, line, sentence) for sentence, files in places.items()
                         for where, line in files.items() if not is_errors_file(where))
        for where, line, sentence in outside:
            print(f"{where}:{line}: {sentence!r}")
        if outside:
            print(f"{len(outside)} error texts are written outside an errors file.")
            return 1
        print(f"{len(places)} error texts, each written in an errors file.")
        return 0
    repeated = {sentence: files for sentence, files in places.items() if len(files) > 1}
    for sentence in sorted(repeated):
        print(f"Error text written in {len(repeated[sentence])} files: {sentence!r}")
        for where, line in sorted(repeated[sentence].items()):
            print(f"  {where}:{line}")
    if repeated:
        print(f"{len(repeated)} error texts are written in more than one file; give each one maker in an errors file.")
        return 1
    print(f"{len(places)} error texts, each written in one file.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
