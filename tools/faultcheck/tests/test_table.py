"""Reading the tables: escapes, notes, records, and lines that cannot be read."""
import pytest

from faultcheck import faults as fault_list, table
from faultcheck.faults import Fault
from faultcheck.judge import Expectation
from conftest import escape


@pytest.mark.parametrize("field, text", [
    ("a\\nb", "a\nb"),
    ("a\\tb", "a\tb"),
    ('"\\r\\\\n"', '"\\r\\n"'),              # the C text "\r\n"
    ("'\\\\\\\\'", "'\\\\'"),                # the C character '\\'
    ("\\x83\\x43", "\\x83\\x43"),            # any other backslash stands for itself
    ('"\\\\t\\\\n\\\\\\\\"', '"\\t\\n\\\\"'),      # the C text "\t\n\\"
])
def test_escapes_read_and_write_back(field, text):
    assert table.unescape(field) == text
    assert table.unescape(escape(text)) == text


def write(tmp_path, text):
    path = tmp_path / "faults.tsv"
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_every_field_of_a_row_reaches_its_fault(tmp_path):
    faults = fault_list.table_faults(write(tmp_path, "# a comment\n"
                                        "plugin/a.cpp\tx\ty\tcrashes: a null store\tSuite.SizeX\n"
                                        "plugin/a.cpp\tp\tq\tequivalent: nothing can tell\n"
                                        "plugin/a.cpp\tp\tq\tnot observable under Wine: it may differ "
                                        "(docs/windows-check.md step 4)\n"
                                        "CMakeLists.txt\tp\tq\tonly in a DLL not built here: the Windows job's\n"),
                                  first_number=7)
    assert [(f.number, f.line, f.file, f.text, f.replacement, f.expectation, f.reason, f.record) for f in faults] == [
        (7, 2, "plugin/a.cpp", "x", "y", Expectation.CRASHES, "a null store", "Suite.SizeX"),
        (8, 3, "plugin/a.cpp", "p", "q", Expectation.EQUIVALENT, "nothing can tell", ""),
        (9, 4, "plugin/a.cpp", "p", "q", Expectation.UNOBSERVABLE, "it may differ (docs/windows-check.md step 4)", ""),
        (10, 5, "CMakeLists.txt", "p", "q", Expectation.ELSEWHERE, "the Windows job's", "")]


def test_a_mutant_whose_text_has_moved_does_not_apply():
    moved = Fault(number=1, file="a.cpp", text="==", replacement="!=", operator="cxx_eq_to_ne", start=4, line=1)
    assert moved.apply("a == b") == (None, "the text is no longer where it was generated")
    assert moved.apply("ab  == c") == ("ab  != c", "")


def test_a_table_that_is_not_ascii_keeps_its_text_when_its_records_are_written(tmp_path):
    path = write(tmp_path, "plugin/a.cpp\t\"\u8ee2\u9001\"\t\"\"\t\tSuite.Old\n")
    table.write_records(path, {1: "Suite.\u8ee2"})
    assert fault_list.table_faults(path)[0].text == '"\u8ee2\u9001"' and fault_list.table_faults(path)[0].record == "Suite.\u8ee2"
    mutants_path = str(tmp_path / "mutants.tsv")
    table.write_mutant_rows(mutants_path, [("a.cpp:x:1", "plugin/a.cpp:3: \"\u8ee2\"", "", "Suite.T")])
    assert table.read_mutant_rows(mutants_path)["a.cpp:x:1"]["where"] == 'plugin/a.cpp:3: "\u8ee2"'


def test_rows_carry_their_note_and_record(tmp_path):
    rows = fault_list.table_faults(write(tmp_path, "# a comment\n\n"
                                 "plugin/a.cpp\tx\\ny\tz\n"
                                 "plugin/a.cpp\tp\tq\tequivalent: nothing can tell\n"
                                 "plugin/a.cpp\tp\tq\tcrashes: a null store\tSuite.Test\n"))
    assert [(r.line, r.text, r.claimed, r.reason, r.record) for r in rows] == [
        (3, "x\ny", None, "", ""), (4, "p", Expectation.EQUIVALENT, "nothing can tell", ""),
        (5, "p", Expectation.CRASHES, "a null store", "Suite.Test")]


@pytest.mark.parametrize("line, complaint", [
    ("plugin/a.cpp\tonly two", "expected file, text, replacement"),
    ("plugin/a.cpp\tx\ty\tbecause", "the note must be empty or start with"),
    ("plugin/a.cpp\tx\ty\tequivalent: ", "an equivalent needs its reason"),
    ("plugin/a.cpp\tx\ty\tequivalent:  \t", "an equivalent needs its reason"),
    ("plugin/a.cpp\tx\ty\tnot observable under Wine: it may differ (docs/windows-check.md)", "names the step"),
    ("plugin/a.cpp\tx\ty\tonly in a DLL not built here: the msvc preset's", "names where that DLL is built"),
    ("plugin/a.cpp\tx\ty\t\tSuite.Test\tmore", "expected file, text, replacement"),
    # Only a # in the first column starts a comment: an indented one is a line that says nothing.
    ("  # an indented comment", "expected file, text, replacement"),
])
def test_a_line_that_cannot_be_read_names_itself(tmp_path, line, complaint):
    with pytest.raises(table.TableError, match=complaint) as raised:
        fault_list.table_faults(write(tmp_path, line + "\n"))
    assert ":1:" in str(raised.value)


def test_write_records_keeps_the_rest_of_each_line(tmp_path):
    path = write(tmp_path, "# c\nplugin/a.cpp\tx\ty\nplugin/a.cpp\tp\tq\tcrashes: why\told\n")
    table.write_records(path, {2: "Suite.New", 3: "Suite.Newer"})
    rows = fault_list.table_faults(path)
    assert [(r.record, r.claimed) for r in rows] == [("Suite.New", None), ("Suite.Newer", Expectation.CRASHES)]


def test_the_mutant_table_round_trips_and_refuses_a_crash_note(tmp_path):
    path = str(tmp_path / "mutants.tsv")
    table.write_mutant_rows(path, [("a.cpp:cxx_eq_to_ne:1", "plugin/a.cpp:3: if (a == b)", "", "Suite.T"),
                                   ("a.cpp:INLINE_CONSTS:2", "plugin/a.cpp:4: char t[16];", "equivalent: a larger buffer", "")])
    rows = table.read_mutant_rows(path)
    assert rows["a.cpp:cxx_eq_to_ne:1"]["record"] == "Suite.T"
    assert rows["a.cpp:INLINE_CONSTS:2"]["reason"] == "a larger buffer"
    with open(path, "a", encoding="utf-8") as out:
        out.write("a.cpp:x:3\tw\tcrashes: no\t\n")
    with pytest.raises(table.TableError, match="a mutant's note"):
        table.read_mutant_rows(path)


def test_an_absent_mutant_table_is_empty(tmp_path):
    assert table.read_mutant_rows(str(tmp_path / "none.tsv")) == {}


@pytest.mark.parametrize("original, applies", [
    ("int a = 1;\n", True), ("int b;\n", False), ("int a = 1;\nint a = 1;\n", False)],
    ids=["once", "absent", "twice"])
def test_a_row_applies_only_where_its_text_is_in_the_file_exactly_once(original, applies):
    from faultcheck.faults import Fault
    fault = Fault(number=1, file="plugin/a.cpp", text="int a = 1;", replacement="int a = 2;", line=3)
    changed, problem = fault.apply(original)
    if applies:
        assert (changed, problem) == ("int a = 2;\n", "")
    else:
        assert changed is None and problem == "the text is not in the file exactly once"


def test_a_mutant_applies_only_where_it_was_generated():
    from faultcheck.faults import Fault
    fault = Fault(number=2, file="plugin/a.cpp", text="==", replacement="!=", operator="cxx_eq_to_ne", line=1,
                  column=7, start=6)
    assert fault.apply("if (a == b)") == ("if (a != b)", "")
    assert fault.apply("if (aa == b)")[0] is None


def test_a_fault_says_where_it_is():
    from faultcheck.faults import Fault
    row = Fault(number=7, file="plugin/a.cpp", text="x", replacement="y", line=12)
    mutant = Fault(number=130, file="plugin/a.cpp", text="==", replacement="!=", operator="cxx_eq_to_ne", line=3,
                   column=9, start=20)
    assert row.where() == "  7 plugin/a.cpp (table line 12)"
    assert mutant.where() == "130 plugin/a.cpp:3:9 [cxx_eq_to_ne]"


def test_a_fault_not_observable_under_wine_names_its_windows_check(tmp_path):
    rows = fault_list.table_faults(write(tmp_path, "plugin/a.cpp\tx\ty\tnot observable under Wine: Windows may differ "
                                           "(docs/windows-check.md step 3)\n"))
    assert (rows[0].claimed, rows[0].reason) == (Expectation.UNOBSERVABLE,
                                                       "Windows may differ (docs/windows-check.md step 3)")
    with pytest.raises(table.TableError, match="names the step of the check in the real host"):
        fault_list.table_faults(write(tmp_path, "plugin/a.cpp\tx\ty\tnot observable under Wine: Windows may differ\n"))
    assert table.note_of(Expectation.UNOBSERVABLE, "why") == "not observable under Wine: why"
    assert table.note_of(Expectation.EQUIVALENT, "why") == "equivalent: why" and table.note_of(None, "") == ""


def test_a_fault_only_in_a_dll_not_built_here_names_where_it_is_built(tmp_path):
    rows = fault_list.table_faults(write(tmp_path, "CMakeLists.txt\tx\ty\tonly in a DLL not built here: the msvc DLL, which "
                                           "the Windows job builds\n"))
    assert (rows[0].claimed, rows[0].reason) == (Expectation.ELSEWHERE, "the msvc DLL, which the Windows job builds")
    with pytest.raises(table.TableError, match="names where that DLL is built"):
        fault_list.table_faults(write(tmp_path, "CMakeLists.txt\tx\ty\tonly in a DLL not built here: the msvc DLL\n"))
    # A mutant is judged on the DLLs built here: it cannot be one.
    path = tmp_path / "mutants.tsv"
    path.write_text("a.cpp:x:1\tw\tonly in a DLL not built here: the Windows job\t\n")
    with pytest.raises(table.TableError, match="a mutant's note"):
        table.read_mutant_rows(str(path))


def test_escaped_texts_keep_their_line_breaks_and_tabs_out_of_the_line():
    assert escape("a\nb\tc") == "a\\nb\\tc"


@pytest.mark.parametrize("lines, complaint", [
    ("a.cpp:x:1\tw\t\n", "expected id, where, note, last catching test"),
    ("a.cpp:x:1\tw\t\t\na.cpp:x:1\tw\t\tSuite.T\n", "a.cpp:x:1 is listed twice"),
], ids=["three fields", "an id twice"])
def test_a_mutant_table_line_that_cannot_be_read_names_itself(tmp_path, lines, complaint):
    path = tmp_path / "mutants.tsv"
    path.write_text(lines)
    with pytest.raises(table.TableError, match=complaint):
        table.read_mutant_rows(str(path))


def test_the_mutant_table_is_written_with_its_header(tmp_path):
    path = tmp_path / "mutants.tsv"
    table.write_mutant_rows(str(path), [("a.cpp:x:1", "w", "", "")])
    assert path.read_text().startswith(table.MUTANT_TABLE_HEADER)
