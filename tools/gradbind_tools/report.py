"""index.html of a run: its status, every figure, then the run record's
parameters. A single self-contained page: inline style, no script, and links
only to the figures written beside it."""

import html
import json
import os
from dataclasses import dataclass

from .common import write_atomically


@dataclass
class Figure:
    file: str     # name inside the output folder
    title: str
    note: object  # gap note or None


RECORD_KEYS = ["status", "message", "exit_status", "program", "version", "commit",
               "command_line", "host", "run_dir", "out_dir", "start_utc", "end_utc",
               "overrides", "dx", "dt_requested", "dt_limit", "dt", "dt_source", "ends",
               "initial_state", "until_steady", "end_fluxes", "nt",
               "ts_out", "threads", "threads_requested", "state", "missing_tables",
               "asterisk_values", "asterisk_tables",
               "wall_seconds", "cpu_seconds"]

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1.5em; max-width: 1400px;
       color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.9em; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left;
         vertical-align: top; }
td { max-width: 36em; overflow-wrap: anywhere; }
th { background: #f3f3f3; }
.status-complete { color: #176b1c; } .status-other { color: #a11; font-weight: bold; }
figure { margin: 1em 0; } img { max-width: 100%; border: 1px solid #ddd; }
.note { color: #a11; font-size: 0.9em; }
.params { display: flex; flex-wrap: wrap; gap: 2em; }
.key { white-space: pre-wrap; }
"""


def _value(value):
    if isinstance(value, (list, dict)):
        return json.dumps(value)
    if value is None:
        return "null"
    return str(value)


def _rows(pairs):
    return "\n".join(f"<tr><th>{html.escape(str(k))}</th><td>{html.escape(_value(v))}</td></tr>"
                     for k, v in pairs)


def _figure(figure):
    src = html.escape(figure.file)
    if figure.file.endswith(".pdf"):
        body = (f'<object data="{src}" type="application/pdf" width="100%" height="700">'
                f'<a href="{src}">{src}</a></object>')
    else:
        body = f'<a href="{src}"><img src="{src}" alt="{html.escape(figure.title)}"></a>'
    note = f'<p class="note">{html.escape(figure.note)}</p>' if figure.note else ""
    return (f"<figure><h2>{html.escape(figure.title)}</h2>{body}"
            f"<figcaption>{note}</figcaption></figure>")


def write_index(out_dir, run_dir, record, figures, key_line):
    """Writes out_dir/index.html and returns its path: the status and the
    key parameters, the figures, then the run record's tables."""
    title = f"gradbind run {os.path.abspath(run_dir)}"
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>{html.escape(title)}</title><style>{STYLE}</style></head><body>",
             f"<h1>{html.escape(title)}</h1>",
             f'<p class="key">{html.escape(key_line)}</p>']
    if record is None:
        parts.append('<p class="status-other">This folder holds no run.json: the '
                     "parameters and the status of the run are unknown.</p>")
    else:
        status = record.get("status")
        css = "status-complete" if status == "complete" else "status-other"
        message = f": {record.get('message')}" if record.get("message") else ""
        parts.append(f'<p class="{css}">Status: {html.escape(str(status) + message)}</p>')
    if not figures:
        parts.append("<p>No result table of any figure exists in this run folder.</p>")
    parts.extend(_figure(figure) for figure in figures)
    if record is not None:
        # The record after the figures; its facts that are null (no stop
        # message, say) are left out.
        parameters = dict(record.get("parameters") or {})
        switches = parameters.pop("switches", None) or {}
        parts.append('<h2>The run record</h2><div class="params">')
        parts.append("<div><h2>Run</h2><table>"
                     + _rows((k, record.get(k)) for k in RECORD_KEYS
                             if record.get(k) is not None)
                     + "</table></div>")
        parts.append("<div><h2>Parameters</h2><table>" + _rows(parameters.items())
                     + "</table></div>")
        parts.append("<div><h2>Switches</h2><table>" + _rows(switches.items())
                     + "</table></div>")
        parts.append("</div>")
    parts.append("</body></html>\n")
    path = os.path.join(out_dir, "index.html")
    write_atomically(path, "\n".join(parts))
    return path
