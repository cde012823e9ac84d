"""A small GDB/MI driver for the tests: commands in, result records parsed into Python values."""

import subprocess


def _string(text, at):
    """A C string from the quote at text[at]; (value, index after it)."""
    out, i = [], at + 1
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    while text[i] != '"':
        if text[i] == "\\":
            i += 1
            out.append(escapes.get(text[i], text[i]))
        else:
            out.append(text[i])
        i += 1
    return "".join(out), i + 1


def _value(text, at):
    """A value at text[at]: a string, a tuple as a dict, a list (of values or of results,
    whose names a list drops) as a list; (value, index after it)."""
    if text[at] == '"':
        return _string(text, at)
    close = "}" if text[at] == "{" else "]"
    named, items, i = {}, [], at + 1
    while text[i] != close:
        if text[i] not in '"{[':
            eq = text.index("=", i)
            name, i = text[i:eq], eq + 1
        else:
            name = None
        value, i = _value(text, i)
        items.append(value)
        if name is not None:
            named[name] = value
        if text[i] == ",":
            i += 1
    return (named if close == "}" else items), i + 1


def parse_results(text):
    """name=value,... after a record's class, as a dict (lists of results as lists)."""
    out, i = {}, 0
    while i < len(text):
        eq = text.index("=", i)
        name = text[i:eq]
        value, i = _value(text, eq + 1)
        out[name] = value
        if i < len(text) and text[i] == ",":
            i += 1
    return out


class MiError(Exception):
    pass


class Mi:
    """gdb-multiarch -i mi as a child; run() sends one command and waits for its result."""

    def __init__(self, argv):
        self.gdb = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True, bufsize=1)
        self.console = []
        self.streams = []  # (kind, text): "~" console, "@" the target's (O packets), "&" log
        self._until(lambda line: line.startswith("(gdb)"))

    def _until(self, done):
        while True:
            line = self.gdb.stdout.readline()
            if not line:
                raise MiError("GDB ended; its last output: %r" % self.console[-5:])
            line = line.rstrip("\n")
            if line.startswith(("~", "@", "&")):
                self.console.append(_string(line, 1)[0])
                self.streams.append((line[0], self.console[-1]))
            if done(line):
                return line

    def run(self, command):
        """(class, results) of the command; an ^error raises MiError."""
        self.gdb.stdin.write(command + "\n")
        line = self._until(lambda l: l.startswith("^"))
        cls, _, rest = line[1:].partition(",")
        results = parse_results(rest) if rest else {}
        self._until(lambda l: l.startswith("(gdb)"))
        if cls == "error":
            raise MiError("%s: %s" % (command, results.get("msg")))
        return cls, results

    def resume(self, command):
        """Runs the command and waits for the stop; the *stopped record's results."""
        self.run(command)
        line = self._until(lambda l: l.startswith("*stopped"))
        return parse_results(line.partition(",")[2])

    def close(self):
        try:
            self.gdb.stdin.write("-gdb-exit\n")
            self.gdb.stdin.flush()
        except BrokenPipeError:
            pass
        self.gdb.wait(timeout=10)
