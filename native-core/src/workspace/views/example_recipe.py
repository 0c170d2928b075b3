import html
import math
import re
from collections import Counter

NUMBER = re.compile(r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?")
STYLE = (
    "body{margin:0;font:14px/1.45 system-ui,sans-serif;color:#171A16;background:#fff}"
    "main{padding:20px;max-width:960px;margin:auto}h1{font-size:20px;margin:0 0 4px}"
    ".muted{color:#676C61}.bars{margin:16px 0}.bar{display:grid;grid-template-columns:"
    "minmax(80px,30%) 1fr auto;gap:8px;align-items:center;margin:4px 0}.track{background:#F1F2EC;"
    "height:14px;border-radius:7px;overflow:hidden}.track i{display:block;height:100%;"
    "background:#B7F76A;transform-origin:left;animation:grow .4s ease-out}"
    "@keyframes grow{from{transform:scaleX(0)}}table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid #E6E8E1;padding:4px 8px;text-align:left;vertical-align:top}"
    "th{background:#F8F9F4}pre{white-space:pre-wrap;border-top:1px solid #E6E8E1;padding-top:8px}"
    "footer{margin-top:16px;border-top:1px solid #E6E8E1;padding-top:8px}"
    "@media (prefers-reduced-motion:reduce){*{animation:none!important;transition:none!important}}"
)
# Byte budgets that keep the page under the 140 KB a view may return.
TABLE_BYTES, TEXT_CHARS, CELL_CHARS, LABEL_CHARS = 60000, 10000, 300, 120


def esc(value, limit=None):
    text = str(value)
    if limit is not None and len(text) > limit:
        text = text[:limit] + "\u2026"
    return html.escape(text, quote=True)


def number(value):
    text = str(value).replace(",", "").replace(" ", "")
    if not NUMBER.fullmatch(text):
        return None
    result = float(text)
    return result if math.isfinite(result) else None


def clamp_top(value):
    try:
        return max(1, min(30, int(float(str(value)))))
    except (TypeError, ValueError, OverflowError):
        return 8


def fits(option):
    return len(option.encode("utf-8")) <= 200


def shown(value):
    if not math.isfinite(value):
        return str(value)
    return ("%.2f" % value).rstrip("0").rstrip(".") if value != int(value) else str(int(value))


def bars_html(items):
    if not items:
        return "<p class=muted>No matching values. Change the filter or choose another file.</p>"
    peak = max(abs(v) for _, v in items) or 1
    rows = "".join(
        "<div class=bar><span>%s</span><div class=track><i style='width:%.1f%%'></i></div><b>%s</b></div>"
        % (esc(k, LABEL_CHARS), 100.0 * abs(v) / peak, esc(shown(v))) for k, v in items)
    return "<section class=bars>" + rows + "</section>"


def table_html(columns, rows):
    head = "<tr>" + "".join("<th>%s</th>" % esc(c, LABEL_CHARS) for c in columns) + "</tr>"
    parts, size = [head], len(head.encode("utf-8"))
    for row in rows:
        line = "<tr>" + "".join("<td>%s</td>" % esc(row.get(c, ""), CELL_CHARS) for c in columns) + "</tr>"
        size += len(line.encode("utf-8"))
        if size > TABLE_BYTES:
            break
        parts.append(line)
    return "<table>" + "".join(parts) + "</table>"


def text_html(text, slides):
    if not slides:
        return "<pre>%s</pre>" % esc(text[:TEXT_CHARS])
    parts, left = [], TEXT_CHARS
    for index, slide in enumerate(slides, 1):
        body = str(slide)[:max(left, 0)]
        left -= len(body)
        parts.append("<details><summary>Slide %d</summary><pre>%s</pre></details>" % (index, esc(body)))
    return "".join(parts)


def render(data, params):
    params = params if isinstance(params, dict) else {}
    search = str(params.get("search") or "")[:250]
    needle = search.lower()
    top = clamp_top(params.get("top", 8))
    columns = [str(c) for c in data.get("columns") or []]
    controls = [
        {"key": "search", "label": "Filter the material", "type": "text", "value": search},
        {"key": "top", "label": "Items to show", "type": "range", "min": 1, "max": 30, "step": 1, "value": top},
    ]
    if columns:
        kept = [r for r in data.get("rows") or []
                if needle in " ".join(str(v) for v in r.values()).lower()]
        numeric = [c for c in columns if any(number(r.get(c, "")) is not None for r in kept[:40])]
        group = params.get("group")
        group = group if group in columns else columns[0]
        metric = params.get("metric")
        metric = metric if metric == "Count" or metric in numeric else (numeric[0] if numeric else "Count")
        totals = Counter()
        for row in kept:
            value = 1 if metric == "Count" else (number(row.get(metric, "")) or 0)
            totals[str(row.get(group, ""))] += value
        items = sorted(totals.items(), key=lambda kv: (-kv[1], kv[0]))[:top]
        title = "%s by %s" % (metric, group)
        detail = "%d matching rows" % len(kept)
        body = bars_html(items) + table_html(columns, kept[:top])
        controls.append({"key": "group", "label": "Group by", "type": "select",
                         "options": [c if fits(c) else c[:50] for c in columns], "value": group})
        controls.append({"key": "metric", "label": "Measure", "type": "select",
                         "options": ["Count"] + [c for c in numeric if fits(c)][:49], "value": metric})
    else:
        text = str(data.get("text") or "")
        words = Counter(w for w in re.findall(r"\w+", text.lower()) if len(w) > 2 and needle in w)
        items = sorted(words.items(), key=lambda kv: (-kv[1], kv[0]))[:top]
        title = "Explore your material"
        detail = "%d matching words" % sum(words.values())
        body = bars_html(items) + text_html(text, data.get("slides") or [])
    notice = data.get("notice") or "Generated on your laptop. The original stays unchanged."
    page = (
        "<!doctype html><html><head><meta charset=utf-8><style>%s</style></head><body><main>"
        "<header><h1>%s</h1><p class=muted>%s \u00b7 %s</p></header>%s"
        "<footer class=muted>%s</footer></main></body></html>"
        % (STYLE, esc(title, 200), esc(data.get("name") or "", LABEL_CHARS), esc(detail), body, esc(notice)))
    return {"title": title, "html": page, "controls": controls}
