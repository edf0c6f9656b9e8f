"""The fault table: one plausible regression a line, tab-separated:
file, text, replacement[, note[, last catching test]].

In the text and the replacement, \\n is a line break, \\t a tab and \\\\ one
backslash; any other backslash stands for itself, so a C escape such as \\x83
is written as it stands in the source, and "\\r\\\\n" is the C text "\\r\\n".
"""
import os
import re
from pathlib import Path

from .judge import CLAIMS, Expectation

# What a note may claim of its fault, by how the note starts: the rest is its
# reason, which must say what the claim rests on.
NOTES = {Expectation.EQUIVALENT: "equivalent: ", Expectation.CRASHES: "crashes: ",
         Expectation.UNOBSERVABLE: "not observable under Wine: ", Expectation.ELSEWHERE: "only in a DLL not built here: "}
WINDOWS_CHECK_STEP = r"docs/windows-check\.md step \d+"
WINDOWS_JOB = "the Windows job"
REASONS = {
    Expectation.EQUIVALENT: (r"\S", "an equivalent needs its reason"),
    # Wine cannot show it, Windows may: the step of the check in the real host that would.
    Expectation.UNOBSERVABLE: (WINDOWS_CHECK_STEP, "a fault not observable under Wine names the step of the check "
                               "in the real host that shows it (docs/windows-check.md step N)"),
    # It changes only the DLL the Windows job builds (the msvc preset's).
    Expectation.ELSEWHERE: (re.escape(WINDOWS_JOB), f"a fault only in a DLL not built here names where that DLL is "
                            f"built ({WINDOWS_JOB})"),
}
_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\"}


class TableError(Exception):
    """A line of the table that cannot be read: its place and why."""


def unescape(text):
    return re.sub(r"\\(.)", lambda match: _ESCAPES.get(match.group(1), match.group(0)), text)


def parse_note(note, where):
    """(the Expectation a note claims, or None when it is empty, and its reason)."""
    claimed = next((expectation for expectation, start in NOTES.items() if note.startswith(start)), None)
    if note and claimed is None:
        raise TableError(f"{where}: the note must be empty or start with "
                         + ", ".join(f"'{start}'" for start in NOTES.values()))
    reason = note[len(NOTES[claimed]):] if claimed else ""
    needed, complaint = REASONS.get(claimed, ("", ""))
    if not re.search(needed, reason):
        raise TableError(f"{where}: {complaint}")
    return claimed, reason


def note_of(claimed, reason):
    """The note field that claims an Expectation for a reason."""
    return NOTES[claimed] + reason if claimed else ""


def table_lines(path):
    """(line number, where, tab-separated fields) of each line that is not empty or a comment."""
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield number, f"{path}:{number}", line.split("\t")


def write_column(table, values, column, width):
    """Sets one tab-separated column ({line number: text}) of a table's lines,
    padding a line to `width` fields first."""
    text = Path(table).read_text(encoding="utf-8").split("\n")
    for number, value in values.items():
        fields = text[number - 1].split("\t")
        fields += [""] * (width - len(fields))
        fields[column] = value
        text[number - 1] = "\t".join(fields)
    Path(table).write_text("\n".join(text), encoding="utf-8")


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
    """{id: dict of line, where, claimed, reason, record}; an absent table is empty."""
    rows = {}
    if not os.path.exists(path):
        return rows
    for number, where, fields in table_lines(path):
        if len(fields) != 4:
            raise TableError(f"{where}: expected id, where, note, last catching test")
        claimed, reason = parse_note(fields[2], where)
        if claimed not in (None, *CLAIMS):
            raise TableError(f"{where}: a mutant's note is empty or says why it is equivalent or not observable")
        if fields[0] in rows:
            raise TableError(f"{where}: {fields[0]} is listed twice")
        rows[fields[0]] = {"line": number, "where": fields[1], "claimed": claimed, "reason": reason,
                           "record": fields[3]}
    return rows


def write_mutant_rows(path, rows):
    """Writes the table from [(id, where, note, record)]."""
    Path(path).write_text(MUTANT_TABLE_HEADER + "".join(f"{mutant_id}\t{where.replace(chr(9), ' ')}\t{note}\t{record}\n"
                                                        for mutant_id, where, note, record in rows), encoding="utf-8")
