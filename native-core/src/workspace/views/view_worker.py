import base64, csv, io, json, os, signal, sys, zipfile
import xml.etree.ElementTree as ET
from xml.parsers import expat

ROWS, COLS, CELL, TEXT, SLIDES, SLIDE = 1000, 50, 1000, 100000, 100, 10000
SML = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
WML = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
XXE = "External XML entities are not supported."


class Refused(Exception):
    pass


def utf8(raw):
    return raw.decode("utf-8-sig", errors="replace")


def xml_tree(raw):
    upper = raw.upper()
    if b"<!DOCTYPE" in upper or b"<!ENTITY" in upper:
        raise Refused(XXE)
    builder = ET.TreeBuilder()
    parser = expat.ParserCreate(namespace_separator="}")

    def name(n):
        return "{" + n if "}" in n else n

    def refuse(*_):
        raise Refused(XXE)

    parser.StartElementHandler = lambda tag, attrs: builder.start(
        name(tag), {name(k): v for k, v in attrs.items()})
    parser.EndElementHandler = lambda tag: builder.end(name(tag))
    parser.CharacterDataHandler = builder.data
    # The byte test above misses a declaration in a UTF-16 part.
    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.buffer_text = True
    parser.Parse(raw, True)
    return builder.close()


def texts(node, tag):
    return "".join(t.text or "" for t in node.iter(tag))


def column_index(ref):
    n = 0
    for ch in ref:
        if "A" <= ch <= "Z":
            n = n * 26 + ord(ch) - 64
        elif "a" <= ch <= "z":
            n = n * 26 + ord(ch) - 96
        else:
            break
    return n - 1


def read_xlsx(zf, names, data):
    shared = []
    if "xl/sharedStrings.xml" in names:
        shared = [texts(si, SML + "t") for si in xml_tree(zf.read("xl/sharedStrings.xml")).iter(SML + "si")]
    sheets = sorted(n for n in names if n.startswith("xl/worksheets/sheet") and n.endswith(".xml"))
    grid = []
    if sheets:
        for row in xml_tree(zf.read(sheets[0])).iter(SML + "row"):
            if len(grid) > ROWS:
                break
            cells = [""] * COLS
            for c in row.iter(SML + "c"):
                col = column_index(c.get("r", "A1"))
                if not 0 <= col < COLS:
                    continue
                kind = c.get("t")
                v = c.find(SML + "v")
                v = (v.text or "") if v is not None else ""
                if kind == "s":
                    value = shared[int(v)] if v.strip().isdigit() and int(v) < len(shared) else ""
                elif kind == "inlineStr":
                    box = c.find(SML + "is")
                    value = texts(box, SML + "t") if box is not None else ""
                else:
                    value = v
                cells[col] = value[:CELL]
            while cells and cells[-1] == "":
                cells.pop()
            grid.append(cells)
    if grid:
        width = min(COLS, max(len(r) for r in grid))
        head = grid[0]
        cols = [(head[i] if i < len(head) else "") or "Column %d" % (i + 1) for i in range(width)]
        data["columns"] = cols
        data["rows"] = [{k: (r[i] if i < len(r) else "") for i, k in enumerate(cols)} for r in grid[1:]]
    data["notice"] = ("First worksheet. Cached formula values; formulas and macros are never executed. "
                      "Up to 1,000 rows / 50 columns.")


def read_docx(zf, names, data):
    doc = xml_tree(zf.read("word/document.xml"))
    data["text"] = "\n".join(texts(p, WML + "t") for p in doc.iter(WML + "p"))[:TEXT]
    data["notice"] = "Document text preview. Original formatting remains in the file."


def slide_number(name):
    middle = name[len("ppt/slides/slide"):-len(".xml")]
    return int(middle) if middle.isdigit() else float("inf")


def read_pptx(zf, names, data):
    parts = [n for n in names if n.startswith("ppt/slides/slide") and n.endswith(".xml")]
    parts.sort(key=lambda n: (slide_number(n), n))
    slides = []
    for part in parts[:SLIDES]:
        nodes = [e.text or "" for e in xml_tree(zf.read(part)).iter() if e.tag.rsplit("}", 1)[-1] == "t"]
        slides.append("\n".join(nodes)[:SLIDE])
    data["slides"] = slides
    data["text"] = "\n\n".join(slides)[:TEXT]
    data["notice"] = "Slide text preview. Original layout and media remain in the PowerPoint file."


def read_office(raw, ext, data):
    with zipfile.ZipFile(io.BytesIO(raw)) as zf:
        infos = zf.infolist()
        if len(infos) > 2000 or sum(i.file_size for i in infos) > 25165824:
            raise Refused("Expanded Office document exceeds the preview limit.")
        names = set(zf.namelist())
        {"xlsx": read_xlsx, "docx": read_docx, "pptx": read_pptx}[ext](zf, names, data)


def read_csv(raw, data):
    text = utf8(raw)
    try:
        dialect = csv.Sniffer().sniff(text[:4096], delimiters=",;\t|")
    except csv.Error:
        dialect = csv.excel
    reader = csv.reader(io.StringIO(text, newline=""), dialect)
    cols = next(reader, [])[:COLS]
    rows = []
    for row in reader:
        if len(rows) >= ROWS:
            break
        if row:
            rows.append({k: (row[i] if i < len(row) else "")[:CELL] for i, k in enumerate(cols)})
    data["columns"], data["rows"] = cols, rows
    data["notice"] = "Up to 1,000 rows / 50 columns. The original CSV is unchanged."


def read_json(raw, data):
    value = json.loads(raw)
    table = value.get("rows") if isinstance(value, dict) else value
    if isinstance(table, list) and table and isinstance(table[0], dict):
        cols = list(table[0])[:COLS]
        data["columns"] = cols
        data["rows"] = [{k: str(r[k])[:CELL] if k in r else "" for k in cols}
                        for r in table[:ROWS] if isinstance(r, dict)]
        data["notice"] = ("Selected JSON rows. Snapshot at its read time. Up to 1,000 rows / 50 columns. "
                          "The original JSON is unchanged.")
    else:
        data["text"] = json.dumps(value, indent=2, ensure_ascii=False)[:TEXT]


def view_data(file):
    raw = base64.b64decode(file.get("bytes", ""), validate=True)
    name = file.get("name", "Material")
    ext = name.rsplit(".", 1)[-1].lower()
    data = {"name": name, "size": len(raw), "columns": [], "rows": [], "text": "", "slides": []}
    if ext in ("xlsx", "docx", "pptx"):
        read_office(raw, ext, data)
    elif ext == "csv":
        read_csv(raw, data)
    elif ext == "json":
        read_json(raw, data)
    elif ext in ("txt", "md", "log", "html", "htm", "xml", "py"):
        data["text"] = utf8(raw)[:TEXT]
    else:
        data["notice"] = ("Original file is transferable. "
                          "This Python example does not extract content from this format.")
    return data


def main():
    request = json.loads(sys.stdin.buffer.read())
    data = view_data(request.get("file") or {})
    namespace = {}
    exec(compile(request["code"], "room_view.py", "exec"), namespace)
    render = namespace.get("render")
    if not callable(render):
        raise Refused("The view code must define render(data, params).")
    output = render(data, request.get("params", {}))
    if not isinstance(output, dict) or not isinstance(output.get("html"), str):
        raise Refused("render(data, params) must return an object with an html string.")
    return (json.dumps(output, ensure_ascii=False, allow_nan=False) + "\n").encode("utf-8")


def non_dumpable():
    """PR_SET_DUMPABLE 0 for this process and, through fork, the worker: no
    process of the same user may then open its memory or attach to it, so
    nothing the recipe does can stop the alarm below."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(4, 0, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl")


def supervise(seconds):
    """Forks: the child goes on as the worker and answers; this process waits
    for it and exits with its status, or after `seconds` whatever the recipe
    does. As the container's first process its exit ends every process of the
    container, which a recipe can neither stop nor signal away."""
    non_dumpable()
    worker = os.fork()
    if worker == 0:
        return
    signal.signal(signal.SIGALRM, lambda *_: os._exit(137))
    signal.alarm(seconds)
    while True:
        pid, status = os.waitpid(-1, 0)  # reaps orphans of the recipe too
        if pid == worker:
            code = os.waitstatus_to_exitcode(status)
            os._exit(code if code >= 0 else 128 - code)


if len(sys.argv) > 1:
    supervise(int(sys.argv[1]))
stdout = sys.stdout.buffer  # kept in case the recipe replaces sys.stdout
worker = os.getpid()
try:
    line, status = main(), 0
except BaseException as failure:
    text = str(failure) or type(failure).__name__
    line, status = (json.dumps({"error": text[:400]}) + "\n").encode("ascii"), 1
if os.getpid() != worker:
    os._exit(1)  # a process the recipe forked never answers for the worker
sys.stdout.flush()
stdout.write(line)
stdout.flush()
sys.exit(status)
