"""The fault table: one plausible regression a line, tab-separated:
file, text, replacement[, note[, last catching test]].

In the text and the replacement, \\n is a line break, \\t a tab and \\\\ one
backslash; any other backslash stands for itself, so a C escape such as \\x83
is written as it stands in the source, and "\\r\\\\n" is the C text "\\r\\n".
"""
import os
import re

NOTE_EQUIVALENT = "equivalent: "
NOTE_CRASHES = "crashes: "
# A fault Wine cannot show but Windows may (its documentation allows a
# difference): not run, counted apart, and it names the step of the check in
# the real host that would show it.
NOTE_UNOBSERVABLE = "not observable under Wine: "
WINDOWS_CHECK_STEP = re.compile(r"docs/windows-check\.md step \d+")
# A fault that changes only a DLL this check does not build (the msvc preset's):
# built here, where every DLL must stay byte for byte the unchanged one, and
# counted apart; the note names the Windows job that builds and judges it.
NOTE_ELSEWHERE = "only in a DLL not built here: "
WINDOWS_JOB = "the Windows job"
_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\"}


class TableError(Exception):
    """A line of the table that cannot be read: its place and why."""


def unescape(text):
    return re.sub(r"\\(.)", lambda match: _ESCAPES.get(match.group(1), match.group(0)), text)


def escape(text):
    """The inverse of unescape, for writing a text into the table."""
    out = []
    for index, char in enumerate(text):
        if char == "\\" and text[index + 1:index + 2] in ("n", "t", "\\"):
            out.append("\\\\")
        elif char == "\n":
            out.append("\\n")
        elif char == "\t":
            out.append("\\t")
        else:
            out.append(char)
    return "".join(out)


def parse_note(note, where):
    """(equivalent reason, crashes, not-observable reason, not-built-here reason) from a note field."""
    if note and not note.startswith((NOTE_EQUIVALENT, NOTE_CRASHES, NOTE_UNOBSERVABLE, NOTE_ELSEWHERE)):
        raise TableError(f"{where}: the note must be empty or start with '{NOTE_EQUIVALENT}', '{NOTE_CRASHES}', "
                         f"'{NOTE_UNOBSERVABLE}' or '{NOTE_ELSEWHERE}'")
    elsewhere = note[len(NOTE_ELSEWHERE):] if note.startswith(NOTE_ELSEWHERE) else ""
    if note.startswith(NOTE_ELSEWHERE) and WINDOWS_JOB not in elsewhere:
        raise TableError(f"{where}: a fault only in a DLL not built here names where that DLL is built "
                         f"({WINDOWS_JOB})")
    equivalent = note[len(NOTE_EQUIVALENT):] if note.startswith(NOTE_EQUIVALENT) else ""
    if note.startswith(NOTE_EQUIVALENT) and not equivalent.strip():
        raise TableError(f"{where}: an equivalent needs its reason")
    unobservable = note[len(NOTE_UNOBSERVABLE):] if note.startswith(NOTE_UNOBSERVABLE) else ""
    if note.startswith(NOTE_UNOBSERVABLE) and not WINDOWS_CHECK_STEP.search(unobservable):
        raise TableError(f"{where}: a fault not observable under Wine names the step of the check in the real "
                         "host that shows it (docs/windows-check.md step N)")
    return equivalent, note.startswith(NOTE_CRASHES), unobservable, elsewhere


def note_of(equivalent, unobservable):
    """The note field for a fault's equivalent or not-observable reason."""
    return NOTE_EQUIVALENT + equivalent if equivalent else NOTE_UNOBSERVABLE + unobservable if unobservable else ""


def table_lines(path):
    """(line number, where, tab-separated fields) of each line that is not empty or a comment."""
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield number, f"{path}:{number}", line.split("\t")


def read_rows(table):
    """The table's rows: dicts of line, file, text, replacement, equivalent, crashes, record."""
    rows = []
    for number, where, fields in table_lines(table):
        if len(fields) not in (3, 4, 5):
            raise TableError(f"{where}: expected file, text, replacement[, note[, last catching test]]")
        equivalent, crashes, unobservable, elsewhere = parse_note(fields[3] if len(fields) >= 4 else "", where)
        rows.append({"line": number, "file": fields[0], "text": unescape(fields[1]),
                     "replacement": unescape(fields[2]), "equivalent": equivalent, "crashes": crashes,
                     "unobservable": unobservable, "elsewhere": elsewhere,
                     "record": fields[4] if len(fields) == 5 else ""})
    return rows


def write_column(table, values, column, width):
    """Sets one tab-separated column ({line number: text}) of a table's lines,
    padding a line to `width` fields first."""
    with open(table, encoding="utf-8") as lines:
        text = lines.read().split("\n")
    for number, value in values.items():
        fields = text[number - 1].split("\t")
        fields += [""] * (width - len(fields))
        fields[column] = value
        text[number - 1] = "\t".join(fields)
    with open(table, "w", encoding="utf-8") as lines:
        lines.write("\n".join(text))


def write_records(table, records):
    """Sets the last catching test of the table lines given ({line: test})."""
    write_column(table, records, 4, 5)


# The operator mutants' table: one mutant a line by its id, with where it was
# made (for the reader; the check writes it), its note and its record.
MUTANT_TABLE_HEADER = """\
# The operator mutants of the plug-in's code that the fault check generates, one a line by its id:
# id, where (file:line and the line's text, for the reader), note, the test that decided it last time.
# The note is empty, "equivalent: why nothing the host, the user or a file can see may differ", or
# "not observable under Wine: what Windows may do otherwise (docs/windows-check.md step N)";
# such a mutant runs like any other and must survive, its record then the digest of what it survived on
# ("survived:<digest>"), so that it runs again only when that changes. scripts/faults.sh --write-records brings the records up to date and adds
# the new mutants; an id that is no longer generated is reported, and an equivalent one fails the check.
"""


def read_mutant_rows(path):
    """{id: dict of line, where, equivalent, record}; an absent table is empty."""
    rows = {}
    if not os.path.exists(path):
        return rows
    for number, where, fields in table_lines(path):
        if len(fields) != 4:
            raise TableError(f"{where}: expected id, where, note, last catching test")
        equivalent, crashes, unobservable, elsewhere = parse_note(fields[2], where)
        if crashes or elsewhere:
            raise TableError(f"{where}: a mutant's note is empty or says why it is equivalent or not observable")
        if fields[0] in rows:
            raise TableError(f"{where}: {fields[0]} is listed twice")
        rows[fields[0]] = {"line": number, "where": fields[1], "equivalent": equivalent,
                           "unobservable": unobservable, "record": fields[3]}
    return rows


def write_mutant_rows(path, rows):
    """Writes the table from [(id, where, note, record)]."""
    with open(path, "w", encoding="utf-8") as out:
        out.write(MUTANT_TABLE_HEADER)
        for mutant_id, where, note, record in rows:
            out.write(f"{mutant_id}\t{where.replace(chr(9), ' ')}\t{note}\t{record}\n")
