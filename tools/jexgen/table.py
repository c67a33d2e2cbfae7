"""The instance table format shared by the generators.

One record a line; '#' starts a comment; blank lines are ignored. A record is
a word naming its kind, positional words, then options written key=value.
A value holding blanks is quoted with double quotes. A line ending in a
backslash continues on the next line.

    type String JexString owning prefix=JexString forward=struct
    vector String String ops=PushBack,Reserve alias=Append:PushBack

Records keep their file and line so that errors point at the table.
"""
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
            words = shlex.split(line, comments=True)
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
