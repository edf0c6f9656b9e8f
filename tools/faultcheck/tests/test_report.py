"""mutation-report.json: every status, 1-based places, killedBy, reasons and
paths, checked against the schema the set-up installs; and the tables' side
of the pipeline (records that did not decide, equivalents no longer generated)."""
import json
import os

import pytest

from conftest import REPO, config_for, project_for
from faultcheck import main, project, report, table
from faultcheck.scheduler import Decision
from faultcheck.sources import Fault
from faultcheck.verdicts import Verdict

FACTS = project.load(REPO)
TABLES = os.path.join("tools", "faultcheck", "tables")
T, U = "Suite.TheCatchingTest", "Suite.AnotherTest"
SOURCE = "int a;\nint f(int x)\n{\n    return x == 1;\n}\n"


def mutant(number, start=35, text="=="):
    return Fault(number=number, file="plugin/f.cpp", text=text, replacement="!=", operator="cxx_eq_to_ne", line=4,
                 column=14, start=start, id=f"f.cpp:cxx_eq_to_ne:{number}")


def row(number, text="return x == 1;"):
    return Fault(number=number, file="plugin/f.cpp", text=text, replacement="return 1;", line=9 + number)


def verdict(kind, test="", problem=False):
    return Verdict(kind, test, f"{kind} {test}".strip(), problem)


# (name, decision, status, statusReason's start, killedBy)
CASES = [
    ("caught on every toolchain", Decision(mutant(1), "caught by " + T, False, "judged",
                                           {"mingw": verdict("caught", T), "clang-cl": verdict("caught", U)}),
     "Killed", "caught by", [U, T]),
    ("a crash", Decision(mutant(2), "crash in " + T, False, "judged", {"mingw": verdict("crash", T)}),
     "RuntimeError", "crash in", [T]),
    ("a hang", Decision(mutant(3), "hang in " + T, False, "judged", {"mingw": verdict("hang", T)}),
     "Timeout", "hang in", [T]),
    ("the shipped DLL's verdict is the status", Decision(
        mutant(4), "x", False, "judged", {"clang-cl": verdict("crash", U), "mingw": verdict("caught", T)}),
     "Killed", "x", [U, T]),
    ("a survivor on one toolchain", Decision(mutant(5), "SURVIVED", True, "judged",
                                             {"mingw": verdict("caught", T), "clang-cl": verdict("survived")}),
     "Survived", "SURVIVED", []),
    ("an inconclusive verdict is no kill", Decision(mutant(6), "INCONCLUSIVE", True, "judged",
                                                    {"mingw": verdict("inconclusive", T, True)}),
     "Survived", "INCONCLUSIVE", []),
    ("an equivalent", Decision(Fault(**{**mutant(7).__dict__, "equivalent": "nothing can tell"}), "equivalent",
                               False, "equivalent"), "Ignored", "nothing can tell", []),
    ("a mutant of the same bytes", Decision(mutant(8), "equivalent (same bytes)", False, "same bytes"),
     "Ignored", "every DLL is byte for byte", []),
    ("a row of the same bytes", Decision(row(1), "SURVIVED: every DLL", True, "same bytes"),
     "Survived", "every DLL is byte for byte", []),
    ("a mutant that did not compile", Decision(mutant(9), "did not compile: f.cpp:4: error: x\nmore", False,
                                               "did not compile"), "CompileError", "did not compile: f.cpp:4", []),
    ("a row that does not build", Decision(row(2), "DOES NOT BUILD:\nlog", True, "does not build"),
     "CompileError", "DOES NOT BUILD:", []),
    ("not observable under Wine", Decision(
        Fault(**{**mutant(11).__dict__, "unobservable": "Windows may differ (docs/windows-check.md step 3)"}),
        "not observable under Wine (Windows may differ)", False, "not observable under Wine"),
     "Pending", "not observable under Wine: Windows may differ", []),
    ("a twin", Decision(mutant(10), "the same DLLs as fault 1: caught by " + T, False, "twin",
                        {"mingw": verdict("caught", T)}), "Killed", "the same DLLs as fault 1", [T]),
]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    repo = tmp_path_factory.mktemp("repo")
    os.makedirs(repo / "plugin")
    (repo / "plugin" / "f.cpp").write_text(SOURCE)
    made = report.mutation_report(project_for(repo), [case[1] for case in CASES])
    path = repo / "mutation-report.json"
    report.write_report(made, str(path))
    return repo, json.loads(path.read_text())


@pytest.mark.parametrize("name, decision, state, reason, killers", CASES, ids=[case[0] for case in CASES])
def test_each_verdict_has_its_status_reason_and_killers(written, name, decision, state, reason, killers):
    _, made = written
    entry = next(m for m in made["files"]["plugin/f.cpp"]["mutants"]
                 if m["description"] == decision.fault.where().strip())
    assert entry["status"] == state
    assert entry["statusReason"].startswith(reason)
    assert "\n" not in entry["statusReason"] or state != "CompileError"
    assert entry.get("killedBy", []) == killers


def test_places_are_one_based_and_files_are_named_from_the_tree(written):
    repo, made = written
    assert list(made["files"]) == ["plugin/f.cpp"] and made["projectRoot"] == str(repo)
    assert made["files"]["plugin/f.cpp"]["source"] == SOURCE and made["files"]["plugin/f.cpp"]["language"] == "cpp"
    entries = {m["id"]: m for m in made["files"]["plugin/f.cpp"]["mutants"]}
    # "==" on line 4, columns 14 to 16; a row where its text is.
    assert entries["f.cpp:cxx_eq_to_ne:1"]["location"] == {"start": {"line": 4, "column": 14},
                                                            "end": {"line": 4, "column": 16}}
    assert entries["f.cpp:cxx_eq_to_ne:1"]["mutatorName"] == "cxx_eq_to_ne"
    assert entries["f.cpp:cxx_eq_to_ne:1"]["replacement"] == "!="
    assert entries["table-line-10"]["location"] == {"start": {"line": 4, "column": 5},
                                                    "end": {"line": 4, "column": 19}}
    assert entries["table-line-10"]["mutatorName"] == "table row"


def test_the_report_follows_the_schema_and_a_broken_one_does_not(written, tmp_path):
    schema = os.path.join(FACTS.npm, report.SCHEMA)
    if not os.path.isfile(schema):
        pytest.fail(f"{schema} is missing: scripts/setup.sh installs it")
    repo, made = written
    assert report.validate(str(repo / "mutation-report.json"), schema) == ""
    made = json.loads(json.dumps(made))   # the fixture's report stays as written
    made["files"]["plugin/f.cpp"]["mutants"][0]["status"] = "Caught"
    broken = tmp_path / "broken.json"
    broken.write_text(json.dumps(made))
    assert "files/plugin/f.cpp/mutants/0/status" in report.validate(str(broken), schema)


def options_of(argv):
    """The options as the check has them once it has read its configuration."""
    options = main.arguments(argv)
    options.project = main.configured(options)
    return options


def options_for(tmp_path, npm):
    config = config_for(tmp_path, npm=str(npm))
    return options_of([str(tmp_path), "--config", config, "--no-mutants", "--work", str(tmp_path / "work")])


def test_a_missing_schema_is_a_problem_and_says_what_to_do(tmp_path, capsys):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE)
    os.makedirs(tmp_path / "work")
    problems = main.write_mutation_report(options_for(tmp_path, tmp_path / "no-npm"), [CASES[0][1]],
                                          str(tmp_path / "work"))
    assert problems == 1
    assert "the report's schema is not installed" in capsys.readouterr().out


def test_records_that_did_not_decide_are_reported_and_written(tmp_path, capsys):
    path = tmp_path / "faults.tsv"
    path.write_text("plugin/f.cpp\treturn x == 1;\treturn 1;\t\tSuite.Old\n")
    fault = Fault(number=1, file="plugin/f.cpp", text="return x == 1;", replacement="return 1;", line=1,
                  record="Suite.Old")
    decision = Decision(fault, "caught by " + T, False, "judged", {"mingw": verdict("caught", T)})
    options = options_of([str(tmp_path), "--no-mutants", "--table", str(path)])
    main.write_records(options, [fault], [decision], {}, set())
    assert f"recorded Suite.Old, decided by {T}" in capsys.readouterr().out
    assert table.read_rows(str(path))[0]["record"] == "Suite.Old"
    options.write_records = True
    main.write_records(options, [fault], [decision], {}, set())
    assert table.read_rows(str(path))[0]["record"] == T


def test_an_equivalent_that_is_no_longer_generated_is_a_problem(tmp_path, monkeypatch, capsys):
    (tmp_path / TABLES).mkdir(parents=True)
    (tmp_path / TABLES / "faults.tsv").write_text("")
    table.write_mutant_rows(str(tmp_path / TABLES / "mutants.tsv"),
                            [("gone.cpp:cxx_eq_to_ne:1", "plugin/gone.cpp:3: a == b", "equivalent: nothing can tell", ""),
                             ("gone.cpp:cxx_eq_to_ne:2", "plugin/gone.cpp:4: c == d", "", "Suite.T")])
    monkeypatch.setattr(main.mutants, "generate", lambda repo, patterns, first_number: [])
    faults, listed = main.all_faults(options_of([str(tmp_path)]))
    assert faults == [] and set(listed) == {"gone.cpp:cxx_eq_to_ne:1", "gone.cpp:cxx_eq_to_ne:2"}
    assert main.stale_equivalents(listed, set()) == [("gone.cpp:cxx_eq_to_ne:1", listed["gone.cpp:cxx_eq_to_ne:1"])]


def test_places_in_a_source_that_starts_with_a_line_break_and_rows_at_its_ends(tmp_path):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "g.cpp").write_text("\nint b;\n")
    at_start = Fault(number=1, file="plugin/g.cpp", text="\nint", replacement="\nlong", line=5)
    absent = Fault(number=2, file="plugin/g.cpp", text="gone", replacement="x", line=6)
    moved = Fault(number=3, file="plugin/g.cpp", text="b", replacement="c", operator="cxx_eq_to_ne", line=2,
                  column=5, start=5, id="g.cpp:cxx_eq_to_ne:1")
    made = report.mutation_report(project_for(tmp_path), [
        Decision(fault, "caught by " + T, False, "judged", {"mingw": verdict("caught", T)})
        for fault in (at_start, absent, moved)])
    places = {m["id"]: m["location"] for m in made["files"]["plugin/g.cpp"]["mutants"]}
    assert places["table-line-5"] == {"start": {"line": 1, "column": 1}, "end": {"line": 2, "column": 4}}
    assert places["table-line-6"] == {"start": {"line": 1, "column": 1}, "end": {"line": 1, "column": 1}}
    assert places["g.cpp:cxx_eq_to_ne:1"] == {"start": {"line": 2, "column": 5}, "end": {"line": 2, "column": 6}}


def test_only_kills_carry_killed_by_and_the_file_keeps_japanese_as_it_is(written):
    repo, made = written
    for entry in made["files"]["plugin/f.cpp"]["mutants"]:
        assert ("killedBy" in entry) == (entry["status"] in ("Killed", "RuntimeError", "Timeout"))
    (repo / "plugin" / "j.cpp").write_text("// 転送\nint a;\n", encoding="utf-8")
    path = repo / "j.json"
    report.write_report(report.mutation_report(project_for(repo), [Decision(Fault(
        number=1, file="plugin/j.cpp", text="int a;", replacement="int b;", line=3), "equivalent (x)", False,
        "equivalent")]), str(path))
    text = path.read_text(encoding="utf-8")
    assert "// 転送" in text and text.startswith('{\n "schemaVersion": "2",\n')


def test_counts_by_kind_and_by_operator():
    decisions = [case[1] for case in CASES]
    counts = report.count_kinds([
        Decision(mutant(1), f"caught by {T}; the record {U} did not catch it [mingw]; SURVIVED: every test passed "
                            "[clang-cl]", True, "judged"),
        Decision(mutant(2), "equivalent (one; two)", False, "equivalent"),
        Decision(mutant(3), "not observable under Wine (a; b)", False, "not observable under Wine"),
        Decision(mutant(4), "the same DLLs as fault 1: crash in X (exception 0x1)", False, "twin")])
    assert counts == {"caught by a test": 1, "SURVIVED": 1, "equivalent": 1, "not observable under Wine": 1,
                      "crash in a test": 1}
    by_operator = report.by_operator(decisions + [Decision(row(3), "caught", False, "judged",
                                                           {"mingw": verdict("caught", T)})], "mingw")
    assert list(by_operator) == ["cxx_eq_to_ne"]
    assert by_operator["cxx_eq_to_ne"] == {"generated": 11, "caught": 3, "crash": 1, "hang": 1, "equivalent": 1,
                                           "not observable under Wine": 1, "same bytes": 1, "did not compile": 1,
                                           "other": 2}


def test_the_catcher_is_the_shipped_dlls_test():
    both = Decision(mutant(1), "x", False, "judged", {"clang-cl": verdict("caught", U), "mingw": verdict("caught", T)})
    assert report.catcher(both, "mingw") == T
    assert report.catcher(Decision(mutant(2), "x", False, "judged", {"clang-cl": verdict("caught", U)}), "mingw") == U
    assert report.catcher(Decision(mutant(3), "equivalent (x)", False, "equivalent"), "mingw") == ""
