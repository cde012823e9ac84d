#!/usr/bin/env python3
"""Writes a command's manual page from its own usage text, as the command prints it.

    make_manpage.py OUTPUT NAME [--more FILE] -- COMMAND ARGS...

COMMAND ARGS... (run with NAME as its program name) prints the usage text on standard output:
a "Usage: NAME ..." synopsis (or the bare synopsis line), then paragraphs, headings ending in
":", option lines ("  --name VALUE   what it does", the description in one column, deeper
lines kept as they are) and an "Exit status:" paragraph whose first sentence lists each status
("0 when ..., 1 when ...; 2 ..."). --more FILE adds the text of FILE, written the same way,
after the command's own (for a command whose usage text is fixed). A usage text that lists no
exit status is refused: every page has an EXIT STATUS section.
"""

import collections
import re
import subprocess
import sys

EXIT_HEAD = "Exit status:"
OPTION = re.compile(r"^  -")
GAP = re.compile(r"\S(\s{2,})\S")


def roff(text):
    """Text as a line of roff: backslashes and minus signs escaped, no control character first."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def description_column(lines):
    """Where option descriptions start: the column most option lines put them in."""
    starts = collections.Counter()
    for line in lines:
        gap = GAP.search(line) if OPTION.match(line) else None
        if gap:
            starts[gap.end(1)] += 1
    return starts.most_common(1)[0][0] if starts else 0


def split_option(line, column):
    """(tag, description) of an option line; a tag longer than the column has no description."""
    if column and len(line) > column and line[column - 1] == " " and line[column] != " ":
        return line[:column].strip(), line[column:].strip()
    return line.strip(), ""


def top_level_splits(text, pattern):
    """The positions where pattern matches outside parentheses."""
    depth, found = 0, []
    for i, c in enumerate(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth == 0 and pattern.match(text, i):
            found.append(i)
    return found


def exit_statuses(paragraph):
    """[(status, meaning)] from the first sentence of the exit paragraph, and the rest."""
    ends = top_level_splits(paragraph, re.compile(r"\.(\s+[A-Z]|$)"))
    sentence, rest = (paragraph[:ends[0]], paragraph[ends[0] + 1:].strip()) if ends else (
        paragraph, "")
    cuts = [0] + [i + 2 for i in top_level_splits(sentence, re.compile(r"[,;] \d+ "))]
    statuses = []
    for start, end in zip(cuts, cuts[1:] + [len(sentence) + 2]):
        item = sentence[start:end - 2].strip()
        number, _, meaning = item.partition(" ")
        if not number.isdigit():
            raise SystemExit("make_manpage: no exit status at \"%s\"" % item)
        statuses.append((int(number), meaning))
    numbers = [n for n, _ in statuses]
    if numbers != sorted(set(numbers)):
        raise SystemExit("make_manpage: exit statuses out of order: %s" % numbers)
    return statuses, rest


class Page:
    def __init__(self, name):
        self.name = name
        self.sections = collections.OrderedDict()
        self.section = None
        self.pending = []  # the words of the paragraph being read

    def enter(self, title):
        self.flush()
        self.section = self.sections.setdefault(title, [])

    def flush(self):
        if self.pending:
            self.section += [".PP", roff(" ".join(self.pending))]
            self.pending = []

    def text(self, line):
        self.pending.append(line.strip())

    def verbatim(self, line):
        self.flush()
        self.section += [".PP", ".RS", ".nf", roff(line.strip()), ".fi", ".RE"]

    def option(self, tag, description):
        self.flush()
        self.section += [".TP", ".B " + roff(tag)] + ([roff(description)] if description else [])

    def option_more(self, line, deeper):
        # A line at the description column continues it; a deeper one keeps its own line.
        self.section += [".br", roff(line.strip())] if deeper else [roff(line.strip())]

    def exit_status(self, paragraph):
        statuses, rest = exit_statuses(paragraph)
        self.enter("EXIT STATUS")
        for number, meaning in statuses:
            self.section += [".TP", ".B %d" % number, roff(meaning)]
        if rest:
            self.section += [".PP", roff(rest)]

    def render(self, summary, synopsis):
        out = ['.TH "%s" 1 "" "rimu-osa" "User Commands"' % self.name.upper(), ".SH NAME",
               "%s \\- %s" % (roff(self.name), roff(summary)), ".SH SYNOPSIS",
               ".B " + roff(self.name)]
        if synopsis:
            out.append(roff(synopsis))
        for title, body in self.sections.items():
            if body:
                out += ['.SH "%s"' % title] + body
        return "\n".join(out) + "\n"


def summary_of(page):
    """The description's first clause, as the NAME line's summary."""
    for i, line in enumerate(page.sections.get("DESCRIPTION", [])):
        if line == ".PP":
            text = page.sections["DESCRIPTION"][i + 1].replace("\\-", "-").replace("\\e", "\\")
            clause = re.split(r"[:;.](\s|$)", text, maxsplit=1)[0]
            return clause[0].lower() + clause[1:] if clause[1:2].islower() or clause[1:2] == " " \
                else clause
    raise SystemExit("make_manpage: the usage text has no description")


def build(name, text):
    lines = text.rstrip("\n").split("\n")
    first = lines.pop(0)
    synopsis = [first[len("Usage:"):].strip() if first.startswith("Usage:") else first.strip()]
    while lines and lines[0].startswith("    "):
        synopsis.append(lines.pop(0).strip())
    synopsis = " ".join(synopsis)
    if synopsis.split(" ")[0].endswith(name):
        synopsis = synopsis.split(" ", 1)[1] if " " in synopsis else ""

    column = description_column(lines)
    page = Page(name)
    page.enter("DESCRIPTION")
    in_option, exit_paragraph = False, None
    for line in lines:
        if exit_paragraph is not None:
            if line.strip():
                exit_paragraph.append(line.strip())
                continue
            page.exit_status(" ".join(exit_paragraph))
            exit_paragraph = None
            page.enter("NOTES")
        if not line.strip():
            page.flush()
            in_option = False
        elif line.startswith(EXIT_HEAD):
            page.flush()
            exit_paragraph = [line[len(EXIT_HEAD):].strip()]
        elif OPTION.match(line):
            if page.section is page.sections["DESCRIPTION"]:
                page.enter("OPTIONS")
            page.option(*split_option(line, column))
            in_option = True
        elif in_option and column and line.startswith(" " * column):
            page.option_more(line, line.startswith(" " * (column + 1)))
        elif line.startswith(" "):
            page.verbatim(line)
            in_option = False
        elif line.rstrip().endswith(":") and not page.pending:
            if page.section is page.sections["DESCRIPTION"]:
                page.enter("OPTIONS")
            if line.strip() != "Options:":  # a bare heading says no more than the section's
                page.text(line)
                page.flush()
            in_option = False
        else:
            page.text(line)
            in_option = False
    if exit_paragraph is not None:
        page.exit_status(" ".join(exit_paragraph))
    page.flush()
    if "EXIT STATUS" not in page.sections:
        raise SystemExit("make_manpage: the usage text of %s lists no exit status" % name)
    return page.render(summary_of(page), synopsis)


def main(argv):
    if "--" not in argv or len(argv) < 4:
        raise SystemExit(__doc__)
    split = argv.index("--")
    output, name, extra = argv[1], argv[2], argv[3:split]
    command = argv[split + 1:]
    more = ""
    if extra[:1] == ["--more"] and len(extra) == 2:
        with open(extra[1]) as f:
            more = f.read()
    elif extra:
        raise SystemExit(__doc__)
    # The command runs with NAME as its program name, so that its usage names it so.
    run = subprocess.run([name] + command[1:], executable=command[0], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=60)
    if run.returncode != 0 or not run.stdout.strip():
        raise SystemExit("make_manpage: %s printed no usage text (status %d): %s"
                         % (" ".join(command), run.returncode, run.stderr.strip()))
    page = build(name, run.stdout.rstrip("\n") + "\n" + more)
    with open(output, "w") as f:
        f.write(page)


if __name__ == "__main__":
    main(sys.argv)
