"""The instance table format shared by the generators.

One record a line; '#' starts a comment; blank lines are ignored. A record is
a word naming its kind, positional words, then options written key=value.
A value holding blanks is quoted with double quotes. A line ending in a
backslash continues on the next line.

    type String JexString owning prefix=JexString forward=struct
    vector String String ops=PushBack,Reserve alias=Append:PushBack

Records keep their file and line so that errors point at the table.
"""
import re
import shlex


class TableError(Exception):
    pass


class Record:
    def __init__(self, kind, args, options, where):
        self.kind = kind
        self.args = args
        self.options = options
        self.where = where

    def arg(self, index, what):
        if index >= len(self.args):
            raise TableError(f"{self.where}: {self.kind} needs {what}")
        return self.args[index]

    def option(self, key, default=None):
        return self.options.get(key, default)

    def option_list(self, key, default=()):
        value = self.options.get(key)
        if value is None:
            return list(default)
        return [v for v in value.split(",") if v]

    def error(self, message):
        return TableError(f"{self.where}: {message}")


# What shlex reads differently from str.split: quotes, escapes, comments,
# and the blanks str.split takes that shlex does not.
_SHLEX_SPECIAL = re.compile(r"[\"'\\#\x0b\x0c\x1c-\x1f]")


def _words(line):
    """The line's words as shlex.split(line, comments=True) reads them; a
    plain line (most of them) by str.split, which is many times faster."""
    if line.isascii() and not _SHLEX_SPECIAL.search(line):
        return line.split()
    return shlex.split(line, comments=True)


def read(path):
    """Returns the records of the table file at path, in order."""
    records = []
    pending = ""
    start = 0
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not pending:
                start = number
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            line = pending + line
            pending = ""
            words = _words(line)
            if not words:
                continue
            args, options = [], {}
            for w in words[1:]:
                if "=" in w:
                    key, value = w.split("=", 1)
                    if key in options:
                        raise TableError(f"{path}:{start}: option {key} given twice")
                    options[key] = value
                else:
                    args.append(w)
            records.append(Record(words[0], args, options, f"{path}:{start}"))
    return records
