"""mutation-report.json: every status, 1-based places, ids, killedBy by test
id, the tests' files, reasons with what the test printed, the commit and the
toolchains, checked against the schema the set-up installs; and the tables'
side of the pipeline (records that did not decide, equivalents no longer generated)."""
import json
import os
import re
import subprocess

import pytest

from conftest import REPO, config_for, project_for
from faultcheck import main, mutants, project, report, table
from faultcheck.stages import StageFailed
from faultcheck.scheduler import Decision, expected
from faultcheck.faults import Fault
from faultcheck import faults as fault_list
from faultcheck.judge import Expectation, Outcome, Verdict, grouped

FACTS = project.load(REPO)
TABLES = os.path.join("tools", "faultcheck", "tables")
T, U = "Suite.TheCatchingTest", "Suite.AnotherTest"
P = "Cases/Param.TakesEachValue/third"     # an instance of a parameterised test
# Its last line is not ASCII: the report keeps it as UTF-8 whatever the locale.
SOURCE = "int a;\nint f(int x)\n{\n    return x == 1;\n}\n// \u8ee2\u9001\n"
TESTS = ('#include "t.h"\n// \u8ee2\u9001\nTEST(Suite, TheCatchingTest)\n{\n}\n\n  TEST_F(Suite, AnotherTest) {}\n'
         'TEST_P(Param, TakesEachValue)\n{\n}\n// TEST(Not, ATest) in a comment is no test\n')
ABOUT = "0123abc-dirty"     # the commit, as git describes it


def mutant(number, start=35, text="=="):
    return Fault(number=number, file="plugin/f.cpp", text=text, replacement="!=", operator="cxx_eq_to_ne", line=4,
                 column=14, start=start, id=f"f.cpp:cxx_eq_to_ne:{number}")


def row(number, text="return x == 1;"):
    return Fault(number=number, file="plugin/f.cpp", text=text, replacement="return 1;", line=9 + number)


def claimed(fault, **note):
    """The fault with a note that claims something of it."""
    return Fault(**{**fault.__dict__, **note})


def judged(fault, **per_preset):
    """A fault judged on the DLLs named (clang_cl for clang-cl), as its note expects."""
    return Decision(fault, grouped({preset.replace("_", "-"): expected(fault, verdict)
                                    for preset, verdict in per_preset.items()}))


def decided(fault, outcome, note="", **fields):
    """A fault decided before any DLL ran."""
    return Decision(fault, [Verdict(outcome, note=note, expectation=fault.expectation, **fields)])


# (name, decision, status, statusReason's start, killedBy)
CASES = [
    ("caught on every toolchain", judged(mutant(1), mingw=Verdict(Outcome.CAUGHT, T), clang_cl=Verdict(Outcome.CAUGHT, U)),
     "Killed", "caught by", [U, T]),
    ("a crash", judged(mutant(2), mingw=Verdict(Outcome.CRASH, T)), "RuntimeError", "crash in", [T]),
    ("a hang", judged(mutant(3), mingw=Verdict(Outcome.HANG, T)), "Timeout", "hang in", [T]),
    ("the shipped DLL's verdict is the status",
     judged(mutant(4), clang_cl=Verdict(Outcome.CRASH, U), mingw=Verdict(Outcome.CAUGHT, T)), "Killed", "crash in", [U, T]),
    ("a survivor on one toolchain",
     judged(mutant(5), mingw=Verdict(Outcome.CAUGHT, T), clang_cl=Verdict(Outcome.SURVIVED, note="every test passed")),
     "Survived", "caught by", []),
    ("an inconclusive verdict is no kill", judged(mutant(6), mingw=Verdict(Outcome.INCONCLUSIVE, T, "why")),
     "Survived", "INCONCLUSIVE: why", []),
    ("an equivalent", decided(Fault(**{**mutant(7).__dict__, "claimed": Expectation.EQUIVALENT, "reason": "nothing can tell"}), Outcome.SURVIVED,
                              "nothing can tell"), "Ignored", "equivalent (nothing can tell)", []),
    ("a mutant of the same bytes", decided(mutant(8), Outcome.SAME_BYTES), "Ignored", "equivalent (same bytes)", []),
    ("a row of the same bytes", decided(row(1), Outcome.SAME_BYTES, "every DLL is byte for byte the unchanged one"),
     "Survived", "SAME BYTES: every DLL is byte for byte", []),
    ("a mutant that did not compile", decided(mutant(9), Outcome.DID_NOT_COMPILE, "f.cpp:4: error: x"),
     "CompileError", "did not compile: f.cpp:4", []),
    ("a row that does not build", decided(row(2), Outcome.DOES_NOT_BUILD, "log\nmore"),
     "CompileError", "DOES NOT BUILD:", []),
    ("a row that does not apply", decided(row(3, text="int a;"), Outcome.DOES_NOT_APPLY, "its text is not in the file"),
     "CompileError", "DOES NOT APPLY: its text", []),
    ("only in a DLL not built here", decided(Fault(**{**mutant(13).__dict__, "claimed": Expectation.ELSEWHERE, "reason": "the Windows job builds it"}),
                                             Outcome.SAME_BYTES, "the Windows job builds it"),
     "Pending", "only in a DLL not built here (the Windows job builds it)", []),
    ("not observable under Wine", decided(
        Fault(**{**mutant(11).__dict__, "claimed": Expectation.UNOBSERVABLE, "reason": "Windows may differ (docs/windows-check.md step 3)"}),
        Outcome.SURVIVED, "Windows may differ"), "Pending", "not observable under Wine (Windows may differ)", []),
    ("a twin", judged(mutant(10), mingw=Verdict(Outcome.CAUGHT, T, twin=1)), "Killed", "the same DLLs as fault 1", [T]),
    ("a parameterised test is killedBy its test's id", judged(mutant(12), mingw=Verdict(Outcome.CAUGHT, P)),
     "Killed", "caught by " + P, ["Param.TakesEachValue"]),
    ("a claim a test catches is killed, and a problem",
     judged(Fault(**{**mutant(14).__dict__, "claimed": Expectation.EQUIVALENT, "reason": "x"}), mingw=Verdict(Outcome.CAUGHT, T)),
     "Killed", "NOT EQUIVALENT: caught by", [T]),
    ("a row whose DLL built here changes is no row only elsewhere",
     judged(Fault(**{**row(4).__dict__, "claimed": Expectation.ELSEWHERE, "reason": "the Windows job builds it"}),
            mingw=Verdict(Outcome.SURVIVED, note="every test passed")), "Survived", "NOT ONLY IN A DLL", []),
]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    repo = tmp_path_factory.mktemp("repo")
    os.makedirs(repo / "plugin")
    (repo / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
    os.makedirs(repo / "tests")
    (repo / "tests" / "t_test.cpp").write_text(TESTS, encoding="utf-8")
    (repo / "tests" / "no_tests.cpp").write_text("int helper;\n")
    # A byte that is no UTF-8 (a source saved in Shift_JIS) reads as a replacement character.
    (repo / "tests" / "sjis_test.cpp").write_bytes(b"// \x93\x5d\x91\x97\nTEST(Sjis, Test)\n{\n}\n")
    made = report.mutation_report(project_for(repo, test_sources=("tests/*.cpp",)), [case[1] for case in CASES],
                                  ABOUT)
    path = repo / "mutation-report.json"
    report.write_report(made, str(path))
    return repo, json.loads(path.read_text(encoding="utf-8"))


@pytest.mark.parametrize("name, decision, state, reason, killers", CASES, ids=[case[0] for case in CASES])
def test_each_verdict_has_its_status_reason_and_killers(written, name, decision, state, reason, killers):
    _, made = written
    entry = next(m for m in made["files"]["plugin/f.cpp"]["mutants"]
                 if m["description"] == decision.fault.where().strip())
    assert entry["status"] == state
    assert entry["statusReason"].startswith(reason)
    assert "\n" not in entry["statusReason"] or state != "CompileError"
    assert entry.get("killedBy", []) == killers


def test_the_report_names_the_project_its_presets_and_the_replacement_each_fault_built(tmp_path, monkeypatch):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
    # A mutant built again in its dead-code form: the report gives what was built.
    built_otherwise = judged(mutant(1), mingw=Verdict(Outcome.CAUGHT, T))
    built_otherwise.replacement = "(x, false)"
    monkeypatch.chdir(tmp_path)
    made = report.mutation_report(project_for(".", presets=("mingw", "clang-cl"), test_sources=()),
                                  [built_otherwise, judged(mutant(2), mingw=Verdict(Outcome.CAUGHT, T))], ABOUT)
    assert [m["replacement"] for m in made["files"]["plugin/f.cpp"]["mutants"]] == ["(x, false)", "!="]
    assert made["projectRoot"] == str(tmp_path)
    assert made["framework"] == {"name": "Velisto fault check"}
    assert made["config"] == {"commit": ABOUT, "presets": ["mingw", "clang-cl"]}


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
    row_entry = entries[report.row_id(row(1))]
    assert row_entry["location"] == {"start": {"line": 4, "column": 5}, "end": {"line": 4, "column": 19}}
    assert row_entry["mutatorName"] == "table row"


def test_each_test_is_listed_by_file_with_its_line_and_every_killer_is_one_of_them(written):
    _, made = written
    assert list(made["testFiles"]) == ["tests/sjis_test.cpp", "tests/t_test.cpp"]
    assert made["testFiles"]["tests/sjis_test.cpp"]["source"].startswith("// \ufffd]\ufffd\ufffd\nTEST(")
    assert made["testFiles"]["tests/sjis_test.cpp"]["tests"] == [
        {"id": "Sjis.Test", "name": "Sjis.Test", "location": {"start": {"line": 2, "column": 1}}}]
    assert made["testFiles"]["tests/t_test.cpp"]["source"] == TESTS
    assert made["testFiles"]["tests/t_test.cpp"]["tests"] == [
        {"id": T, "name": T, "location": {"start": {"line": 3, "column": 1}}},
        {"id": U, "name": U, "location": {"start": {"line": 7, "column": 3}}},
        {"id": "Param.TakesEachValue", "name": "Param.TakesEachValue", "location": {"start": {"line": 8, "column": 1}}}]
    ids = {test["id"] for test in made["testFiles"]["tests/t_test.cpp"]["tests"]}
    killers = {killer for m in made["files"]["plugin/f.cpp"]["mutants"] for killer in m.get("killedBy", [])}
    assert killers == ids


def test_the_commit_and_the_presets_are_given(written):
    _, made = written
    assert made["config"] == {"commit": ABOUT, "presets": ["mingw", "mingw-clang", "clang-cl"]}
    assert made["framework"] == {"name": "Velisto fault check"}


def test_a_rows_id_is_what_it_changes_wherever_it_stands():
    moved = Fault(**{**row(1).__dict__, "line": 40})
    assert report.row_id(moved) == report.row_id(row(1)) == report.row_id(Fault(**{**row(1).__dict__, "number": 7}))
    others = {report.row_id(Fault(**{**row(1).__dict__, **change})) for change in (
        {"file": "plugin/g.cpp"}, {"text": "return x == 2;"}, {"replacement": "return 2;"})}
    assert len(others | {report.row_id(row(1))}) == 4
    # As a mutant's id: the file's name, the kind, ten hexadecimal digits.
    assert re.fullmatch(r"f\.cpp:table row:[0-9a-f]{10}", report.row_id(row(1)))


def test_the_same_row_twice_gets_two_ids(tmp_path):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
    made = report.mutation_report(project_for(tmp_path, test_sources=()), [
        judged(row(number), mingw=Verdict(Outcome.CAUGHT, T)) for number in (1, 2)],
        ABOUT)
    ids = [m["id"] for m in made["files"]["plugin/f.cpp"]["mutants"]]
    assert len(set(ids)) == 2 and ids[1].startswith(ids[0])


def test_the_reason_gives_what_the_test_said(tmp_path):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
    failed = "tests/t_test.cpp:5\nExpected equality of these values:\n  1\n  2"
    decisions = [
        judged(mutant(1), clang_cl=Verdict(Outcome.CAUGHT, U, message="clang-cl said"),
               mingw=Verdict(Outcome.CAUGHT, T, message=failed)),
        judged(mutant(2), mingw=Verdict(Outcome.CRASH, T),
               clang_cl=Verdict(Outcome.CRASH, T, message="CRASH: exception 0xc0000005 at 0x6C141234 in " + T)),
        judged(mutant(3), mingw=Verdict(Outcome.CAUGHT, T)),
        judged(mutant(4), mingw=Verdict(Outcome.SURVIVED, note="every test passed", message="x")),
        judged(mutant(5), mingw=Verdict(Outcome.CAUGHT, T, message="y" * 3000)),
    ]
    reasons = [m["statusReason"] for m in report.mutation_report(project_for(tmp_path, test_sources=()), decisions,
                                                                 ABOUT)["files"]["plugin/f.cpp"]["mutants"]]
    assert reasons[:4] == [
        "caught by Suite.AnotherTest [clang-cl]; caught by Suite.TheCatchingTest [mingw]\ntests/t_test.cpp:5\nExpected equality of these values:\n  1\n  2",
        "crash in Suite.TheCatchingTest [mingw, clang-cl]\nCRASH: exception 0xc0000005 at 0x6C141234 in Suite.TheCatchingTest",
        "caught by Suite.TheCatchingTest [mingw]", "SURVIVED: every test passed [mingw]"]
    assert reasons[4] == "caught by Suite.TheCatchingTest [mingw]\n" + "y" * 1000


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
    # A schema's texts are UTF-8 whatever the locale.
    japanese = tmp_path / "japanese-schema.json"
    japanese.write_text('{"description": "\u8ee2\u9001", "type": "object"}', encoding="utf-8")
    assert report.validate(str(repo / "mutation-report.json"), str(japanese)) == ""


def test_the_page_holds_its_script_and_report_and_nothing_in_them_ends_a_script_early(tmp_path):
    (tmp_path / "report.json").write_text('{"reason": "</script><b>\u8ee2\u9001</b>"}', encoding="utf-8")
    (tmp_path / "elements.js").write_text('let end = "</script>"; if (a</b) {}', encoding="utf-8")
    report.write_html(str(tmp_path / "report.json"), str(tmp_path / "elements.js"), str(tmp_path / "page.html"),
                      "Velisto")
    page = (tmp_path / "page.html").read_text(encoding="utf-8")
    # The script's code keeps every other "</" as it is.
    assert '<script>let end = "<\\/script>"; if (a</b) {}</script>\n' in page
    assert 'report = {"reason": "<\\/script><b>\u8ee2\u9001<\\/b>"};</script>\n' in page
    assert page.count("</script>") == 2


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
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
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
    decision = judged(fault, mingw=Verdict(Outcome.CAUGHT, T))
    options = options_of([str(tmp_path), "--no-mutants", "--config", config_for(tmp_path, faults=str(path))])
    main.write_records(options, [fault], [decision], {})
    assert f"recorded Suite.Old, decided by {T}" in capsys.readouterr().out
    assert fault_list.table_faults(str(path))[0].record == "Suite.Old"
    options.write_records = True
    main.write_records(options, [fault], [decision], {})
    assert fault_list.table_faults(str(path))[0].record == T


def test_an_equivalent_that_is_no_longer_generated_is_a_problem(tmp_path, monkeypatch, capsys):
    (tmp_path / TABLES).mkdir(parents=True)
    (tmp_path / TABLES / "faults.tsv").write_text("")
    table.write_mutant_rows(str(tmp_path / TABLES / "mutants.tsv"),
                            [("gone.cpp:cxx_eq_to_ne:1", "plugin/gone.cpp:3: a == b", "equivalent: nothing can tell", ""),
                             ("gone.cpp:cxx_eq_to_ne:2", "plugin/gone.cpp:4: c == d", "", "Suite.T")])
    monkeypatch.setattr(mutants, "generate", lambda repo, patterns, commands, first_number: [])
    monkeypatch.setattr(main, "compile_commands", lambda facts: "")
    options = options_of([str(tmp_path)])
    faults, listed = main.all_faults(options)
    assert faults == [] and set(listed) == {"gone.cpp:cxx_eq_to_ne:1", "gone.cpp:cxx_eq_to_ne:2"}
    assert main.say_and_write_the_tables(options, faults, [], listed) == 1
    said = capsys.readouterr().out
    assert "  gone.cpp:cxx_eq_to_ne:1 (table line 8, was plugin/gone.cpp:3: a == b)" in said
    assert "gone.cpp:cxx_eq_to_ne:2 (" not in said and "\n1 records of" in said


def test_places_in_a_source_that_starts_with_a_line_break_and_rows_at_its_ends(tmp_path):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "g.cpp").write_text("\nint b;\n")
    at_start = Fault(number=1, file="plugin/g.cpp", text="\nint", replacement="\nlong", line=5)
    absent = Fault(number=2, file="plugin/g.cpp", text="gone", replacement="x", line=6)
    moved = Fault(number=3, file="plugin/g.cpp", text="b", replacement="c", operator="cxx_eq_to_ne", line=2,
                  column=5, start=5, id="g.cpp:cxx_eq_to_ne:1")
    made = report.mutation_report(project_for(tmp_path, test_sources=()), [
        judged(fault, mingw=Verdict(Outcome.CAUGHT, T)) for fault in (at_start, absent, moved)], ABOUT)
    places = {m["id"]: m["location"] for m in made["files"]["plugin/g.cpp"]["mutants"]}
    assert places[report.row_id(at_start)] == {"start": {"line": 1, "column": 1}, "end": {"line": 2, "column": 4}}
    assert places[report.row_id(absent)] == {"start": {"line": 1, "column": 1}, "end": {"line": 1, "column": 1}}
    assert places["g.cpp:cxx_eq_to_ne:1"] == {"start": {"line": 2, "column": 5}, "end": {"line": 2, "column": 6}}


def test_only_kills_carry_killed_by_and_the_file_keeps_japanese_as_it_is(written):
    repo, made = written
    for entry in made["files"]["plugin/f.cpp"]["mutants"]:
        assert ("killedBy" in entry) == (entry["status"] in ("Killed", "RuntimeError", "Timeout"))
    # A byte that is no UTF-8 reads as a replacement character.
    (repo / "plugin" / "j.cpp").write_bytes("// 転送\n// \x93]\nint a;\n".encode("utf-8").replace(b"\xc2\x93", b"\x93"))
    path = repo / "j.json"
    # The same row twice in the table: two entries, each with an id of its own.
    twice = Fault(number=1, file="plugin/j.cpp", text="int a;", replacement="int b;", line=3)
    made = report.mutation_report(project_for(repo, test_sources=()), [
        decided(twice, Outcome.SURVIVED, "x"), decided(Fault(**{**twice.__dict__, "number": 2}), Outcome.SURVIVED, "x")],
        ABOUT)
    report.write_report(made, str(path))
    text = path.read_text(encoding="utf-8")
    assert "// 転送" in text and text.startswith('{\n "schemaVersion": "2",\n')
    assert made["files"]["plugin/j.cpp"]["source"] == "// 転送\n// \ufffd]\nint a;\n"
    assert [entry["id"] for entry in made["files"]["plugin/j.cpp"]["mutants"]] == [report.row_id(twice),
                                                                                  report.row_id(twice) + "+"]
    # Anything under every fault caught is short of the mark.
    assert made["thresholds"] == {"high": 100, "low": 100}


def test_counts_by_kind_and_by_operator():
    decisions = [case[1] for case in CASES]
    # Each distinct verdict of a fault once, by its kind, whatever its notes say; a twin as the verdict it takes.
    counts = report.count_kinds([
        judged(mutant(1), mingw=Verdict(Outcome.CAUGHT, T, f"the record {U} did not catch it"),
               clang_cl=Verdict(Outcome.SURVIVED, note="every test passed")),
        decided(claimed(mutant(2), claimed=Expectation.EQUIVALENT, reason="one"), Outcome.SURVIVED, "one; two"),
        decided(claimed(mutant(3), claimed=Expectation.UNOBSERVABLE, reason="a"), Outcome.SURVIVED, "a; b"),
        judged(mutant(4), mingw=Verdict(Outcome.CRASH, "X", "exception 0x1", twin=1)),
        judged(mutant(5), mingw=Verdict(Outcome.CAUGHT, T, f"repeated, after hanging in {T} beside other runs"),
               clang_cl=Verdict(Outcome.CAUGHT, U)),
        decided(claimed(mutant(6), claimed=Expectation.ELSEWHERE, reason="the Windows job"), Outcome.SAME_BYTES, "the Windows job; nowhere else"),
        decided(mutant(7), Outcome.SAME_BYTES),
        judged(claimed(mutant(8), claimed=Expectation.UNOBSERVABLE, reason="a"), mingw=Verdict(Outcome.HANG, T))])
    assert counts == {"caught by a test": 3, "SURVIVED": 1, "equivalent": 2, "not observable under Wine": 1,
                      "crash in a test": 1, "only in a DLL not built here": 1, "OBSERVABLE UNDER WINE": 1}
    by_operator = report.by_operator(decisions + [judged(row(3), mingw=Verdict(Outcome.CAUGHT, T))])
    assert list(by_operator) == ["cxx_eq_to_ne"]
    # By the same kinds as the counts: a fault once for each distinct verdict of its DLLs.
    assert by_operator["cxx_eq_to_ne"] == {"generated": 14, "caught by a test": 6, "crash in a test": 2,
                                           "hang in a test": 1, "SURVIVED": 1, "INCONCLUSIVE": 1, "equivalent": 2,
                                           "did not compile": 1, "only in a DLL not built here": 1,
                                           "not observable under Wine": 1, "NOT EQUIVALENT": 1}


def test_the_catcher_is_the_shipped_dlls_test():
    both = judged(mutant(1), clang_cl=Verdict(Outcome.CAUGHT, U), mingw=Verdict(Outcome.CAUGHT, T))
    assert report.catcher(both, "mingw") == T
    assert report.catcher(judged(mutant(2), clang_cl=Verdict(Outcome.CAUGHT, U)), "mingw") == U
    assert report.catcher(judged(claimed(mutant(2), claimed=Expectation.EQUIVALENT, reason="x"), mingw=Verdict(Outcome.SURVIVED),
                                 clang_cl=Verdict(Outcome.CAUGHT, U)), "mingw") == U
    assert report.catcher(decided(claimed(mutant(3), claimed=Expectation.EQUIVALENT, reason="x"), Outcome.SURVIVED, "x"), "mingw") == ""
    # A twin's is the test of the fault whose DLLs it built.
    assert report.catcher(judged(mutant(4), mingw=Verdict(Outcome.CAUGHT, U, twin=1)), "mingw") == U


def test_the_commit_is_the_checkouts_as_git_describes_it():
    described = report.commit_of(REPO)
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=REPO, capture_output=True, text=True).stdout.strip()
    named = subprocess.run(["git", "rev-parse", described.removesuffix("-dirty")], cwd=REPO, capture_output=True,
                           text=True).stdout.strip()
    assert named == head


def test_a_commit_with_changes_not_committed_says_so_and_no_repository_is_named(tmp_path):
    assert report.commit_of(str(tmp_path)) == "not in git"
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid"]
    (tmp_path / "a.txt").write_text("a")
    for command in (["init", "-q"], ["add", "a.txt"], ["commit", "-qm", "a"]):
        subprocess.run(git + command, cwd=tmp_path, check=True)
    head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=tmp_path, capture_output=True,
                          text=True).stdout.strip()
    (tmp_path / "b.txt").write_text("not tracked")
    assert report.commit_of(str(tmp_path)) == head
    (tmp_path / "a.txt").write_text("changed")
    assert report.commit_of(str(tmp_path)) == head + "-dirty"


def test_a_repository_git_refuses_is_an_error_that_names_it_not_a_tree_outside_git(tmp_path, monkeypatch):
    subprocess.run(["git", "init", "-q"], cwd=tmp_path, check=True)
    # Git's own switch for a folder another user owns; its message is English whatever the locale.
    monkeypatch.setenv("GIT_TEST_ASSUME_DIFFERENT_OWNER", "1")
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    with pytest.raises(StageFailed, match=f"the report: git cannot read the repository of {tmp_path}: "
                                          "fatal: detected dubious ownership"):
        report.commit_of(str(tmp_path))


@pytest.mark.parametrize("file, language", [
    ("plugin/a.cpp", "cpp"), ("plugin/a.h", "cpp"), ("cmake/t.cmake", "cmake"), ("CMakeLists.txt", "cmake"),
    ("resources/a.rc", "plaintext"), ("resources/a.def", "plaintext"),
])
def test_each_file_is_given_the_language_of_its_kind(tmp_path, file, language):
    os.makedirs(os.path.dirname(tmp_path / file), exist_ok=True)
    (tmp_path / file).write_text("x = 1\n")
    fault = Fault(number=1, file=file, text="x = 1", replacement="x = 2", line=1)
    made = report.mutation_report(project_for(tmp_path, test_sources=()), [
        judged(fault, mingw=Verdict(Outcome.CAUGHT, T))], ABOUT)
    assert made["files"][file]["language"] == language
