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
    equivalent: str = ""   # why no test can tell, when it is equivalent
    unobservable: str = "" # why Wine cannot show it, and the step of the check in the real host that does
    elsewhere: str = ""    # a row that changes only a DLL not built here: where it is built
    crashes: bool = False  # a row that must end as a crash
    record: str = ""       # the test that decided it last time
    id: str = ""           # a mutant's stable id

    @property
    def mutant(self):
        return self.operator != TABLE_ROW

    @property
    def expectation(self):
        """What the fault's note claims of it."""
        if self.crashes:
            return Expectation.CRASHES
        for expectation, reason in ((Expectation.EQUIVALENT, self.equivalent),
                                    (Expectation.UNOBSERVABLE, self.unobservable),
                                    (Expectation.ELSEWHERE, self.elsewhere)):
            if reason:
                return expectation
        return Expectation.NONE if self.mutant else Expectation.CAUGHT

    @property
    def reason(self):
        """Why the note claims it, or ""."""
        return self.equivalent or self.unobservable or self.elsewhere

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
    return [Fault(number=first_number + index, file=row["file"], text=row["text"], replacement=row["replacement"],
                  line=row["line"], equivalent=row["equivalent"], unobservable=row["unobservable"],
                  elsewhere=row["elsewhere"],
                  crashes=row["crashes"], record=row["record"])
            for index, row in enumerate(table.read_rows(path))]
