"""What every tool shares: one-line errors with exit status 2, the option
parser that reports through them, text that is safe to show or to write
into a script, files opened only when they are regular, and the run record."""

import argparse
import contextlib
import json
import logging
import os
import stat
import sys
import tempfile
import unicodedata
import warnings


class ToolError(Exception):
    """An error the user can act on; reported as one line, exit status 2."""


class Interrupted(Exception):
    """The user stopped the tool (Ctrl-C); exit status 130."""


class ArgumentParser(argparse.ArgumentParser):
    """argparse that reports a usage error as one line instead of the usage."""

    def error(self, message):
        raise ToolError(f"{message} (see {self.prog} --help)")


def _is_control(char):
    """C0 (tab too: none of the tools' strings needs one, and it splits the
    fields of joblog.tsv), DEL, C1, or a Unicode line or paragraph separator."""
    return unicodedata.category(char) in ("Cc", "Zl", "Zp")


def control_character(text):
    """The first control character of text, or None."""
    return next((char for char in text if _is_control(char)), None)


def shown(text, limit=120):
    """text for a message: control characters escaped, shortened in the middle."""
    text = "".join(ascii(c)[1:-1] if _is_control(c) else c for c in str(text))
    if len(text) > limit:
        text = f"{text[:limit // 2]}...{text[-limit // 2:]}"
    return text


def refuse_control(text, where):
    """ToolError when text holds a control character: such text would break
    a line of a script, a log or a message."""
    char = control_character(text)
    if char is not None:
        raise ToolError(f"{where}: a control character ({ascii(char)[1:-1]}) in "
                        f"{shown(repr(text))}")


def open_regular(path, mode="r", **options):
    """path opened for reading only when it is a regular file; a FIFO, a
    device or a folder is refused at once, never waited on."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise ToolError(f"{shown(path)}: not a regular file")
        os.set_blocking(fd, True)
        return os.fdopen(fd, mode, **options)
    except BaseException:
        os.close(fd)
        raise


def run_main(prog, main, argv=None):
    """Runs main(argv) and turns every failure into one line on standard
    error: status 2 for errors, 130 for an interruption. The warnings of
    numpy and matplotlib (overflow in a span, a singular axis) are not the
    user's to act on: the figures mark such values as gaps instead."""
    warnings.simplefilter("ignore")
    logging.getLogger("matplotlib").setLevel(logging.CRITICAL + 1)
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except ToolError as error:
        message = str(error)
    except (Interrupted, KeyboardInterrupt) as error:
        text = str(error) or "interrupted"
        print(f"{prog}: {text}", file=sys.stderr)
        return 130
    except OSError as error:
        where = f"{shown(error.filename)}: " if error.filename else ""
        message = f"{where}{error.strerror or error}"
    except Exception as error:  # a fault of the tool itself: still one line
        message = f"internal error: {type(error).__name__}: {error}"
    print(f"{prog}: {shown(' '.join(message.split()), limit=2000)}", file=sys.stderr)
    return 2


_NUMBER, _INT, _NONE = (int, float), (int,), (type(None),)
_KIND_NAMES = {str: "a string", dict: "an object", int: "an integer", float: "a number",
               type(None): "null"}
# The keys of the run record the tools read, with the JSON types they may have.
RECORD_SHAPE = {"status": (str,), "message": (str,) + _NONE, "exit_status": _INT + _NONE,
                "parameters": (dict,), "dt": _NUMBER + _NONE, "nt": _INT + _NONE,
                "state": _INT + _NONE}


def _shape_fault(record):
    if not isinstance(record, dict):
        return "not a JSON object"
    for key, kinds in RECORD_SHAPE.items():
        if key in record and (not isinstance(record[key], kinds)
                              or isinstance(record[key], bool)):
            return f"{key} is not {' or '.join(_KIND_NAMES[k] for k in kinds)}"
    switches = record.get("parameters", {}).get("switches", {})
    if not isinstance(switches, dict):
        return "parameters.switches is not an object"
    return None


def read_run_record(folder):
    """The run record of a run folder as a dict, or None when there is none."""
    path = os.path.join(folder, "run.json")
    try:
        with open_regular(path, encoding="utf-8") as stream:
            record = json.load(stream)
    except FileNotFoundError:
        return None
    except (ValueError, RecursionError) as error:
        raise ToolError(f"{shown(path)}: not a valid run record: {error}") from None
    fault = _shape_fault(record)
    if fault:
        raise ToolError(f"{shown(path)}: not a valid run record: {fault}")
    return record


def created_mode():
    """The mode a new file gets from open(): 0o666 less the umask."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


@contextlib.contextmanager
def replacing(path):
    """Yields the name of a fresh temporary beside path, created exclusively
    under a unique name (so a file or link planted there is never written
    through); renamed over path when the block ends, removed if it fails.
    It keeps path's extension, which tells a plotting library the format."""
    folder, name = os.path.split(path)
    fd, tmp = tempfile.mkstemp(dir=folder or ".", prefix=f".{name}.",
                               suffix=f".tmp{os.path.splitext(name)[1]}")
    os.close(fd)
    try:
        yield tmp
        os.chmod(tmp, created_mode())
        os.replace(tmp, path)
    except BaseException:
        if os.path.lexists(tmp):
            os.unlink(tmp)
        raise


def write_atomically(path, text):
    """Replaces path by text through a temporary file and a rename, so that
    readers see either the old or the new content."""
    with replacing(path) as tmp, open(tmp, "w", encoding="utf-8") as stream:
        stream.write(text)
