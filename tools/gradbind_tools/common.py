"""What every tool shares: one-line errors with exit status 2, the option
parser that reports through them, and the run record."""

import argparse
import json
import os
import sys


class ToolError(Exception):
    """An error the user can act on; reported as one line, exit status 2."""


class Interrupted(Exception):
    """The user stopped the tool (Ctrl-C); exit status 130."""


class ArgumentParser(argparse.ArgumentParser):
    """argparse that reports a usage error as one line instead of the usage."""

    def error(self, message):
        raise ToolError(f"{message} (see {self.prog} --help)")


def run_main(prog, main, argv=None):
    """Runs main(argv) and turns every failure into one line on standard
    error: status 2 for errors, 130 for an interruption."""
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except ToolError as error:
        message = str(error)
    except (Interrupted, KeyboardInterrupt) as error:
        text = str(error) or "interrupted"
        print(f"{prog}: {text}", file=sys.stderr)
        return 130
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        message = f"{where}{error.strerror or error}"
    except Exception as error:  # a fault of the tool itself: still one line
        message = f"internal error: {type(error).__name__}: {error}"
    print(f"{prog}: {' '.join(message.split())}", file=sys.stderr)
    return 2


def read_run_record(folder):
    """The run record of a run folder as a dict, or None when there is none."""
    path = os.path.join(folder, "run.json")
    try:
        with open(path, encoding="utf-8") as stream:
            record = json.load(stream)
    except FileNotFoundError:
        return None
    except (ValueError, UnicodeDecodeError) as error:
        raise ToolError(f"{path}: not a valid run record: {error}") from None
    if not isinstance(record, dict):
        raise ToolError(f"{path}: not a valid run record: not a JSON object")
    return record


def write_atomically(path, text):
    """Replaces path by text through a temporary file and a rename, so that
    readers see either the old or the new content."""
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(tmp, path)
