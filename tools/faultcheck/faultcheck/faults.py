"""The faults the check applies, of both kinds, as one list of Fault records:
the rows of the hand-written table, then the operator mutants of the
plug-in's code."""
from dataclasses import dataclass

from . import table
from .judge import Expectation

TABLE_ROW = "table row"


class ParseError(Exception):
    """A source libclang could not compile: its first error."""


@dataclass
class Fault:
    number: int            # its number in the check (the command line's fault numbers)
    file: str              # relative to the tree
    text: str              # the text it replaces
    replacement: str
    operator: str = TABLE_ROW
    line: int = 0          # a row: its line in the table; a mutant: its line in the source
    column: int = 0        # a mutant: its 1-based column
    start: int = -1        # a mutant: the offset of its text in the file
    dead_code: str = ""    # a mutant: the replacement that keeps every name referenced
    claimed: object = None # the Expectation its note claims, if it has a note
    reason: str = ""       # why the note claims it
    record: str = ""       # the test that decided it last time
    id: str = ""           # a mutant's stable id

    @property
    def mutant(self):
        return self.operator != TABLE_ROW

    @property
    def expectation(self):
        """What the fault's note claims of it; with no note, a row is written to be caught."""
        return self.claimed or (Expectation.NONE if self.mutant else Expectation.CAUGHT)

    def where(self):
        if self.mutant:
            return f"{self.number:3} {self.file}:{self.line}:{self.column} [{self.operator}]"
        return f"{self.number:3} {self.file} (table line {self.line})"

    def apply(self, original, dead_code=False):
        """The file's text with the fault in it, or (None, why it does not apply)."""
        replacement = self.dead_code if dead_code else self.replacement
        if self.mutant:
            if original[self.start:self.start + len(self.text)] != self.text:
                return None, "the text is no longer where it was generated"
            return original[:self.start] + replacement + original[self.start + len(self.text):], ""
        if original.count(self.text) != 1:
            return None, "the text is not in the file exactly once"
        return original.replace(self.text, replacement), ""


def table_faults(path, first_number=1):
    """The fault table's rows, numbered from first_number."""
    faults = []
    for number, where, fields in table.table_lines(path):
        if len(fields) not in (3, 4, 5):
            raise table.TableError(f"{where}: expected file, text, replacement[, note[, last catching test]]")
        claimed, reason = table.parse_note(fields[3] if len(fields) >= 4 else "", where)
        faults.append(Fault(number=first_number + len(faults), file=fields[0], text=table.unescape(fields[1]),
                            replacement=table.unescape(fields[2]), line=number, claimed=claimed, reason=reason,
                            record=fields[4] if len(fields) == 5 else ""))
    return faults
