"""The pipeline around the check: which faults it is given, what it says at
the end, what it counts as a problem, and the tables it writes, on a small
tree with a check that decides at once."""
import json
import os
import re

import pytest

from conftest import REPO, compile_commands_for, config_for
from faultcheck import faults as fault_list, main, mutants, project, table
from faultcheck.scheduler import Decision
from faultcheck.judge import Expectation, Outcome, Verdict

FACTS = project.load(REPO)
TABLES = os.path.join("tools", "faultcheck", "tables")
# Its last line is not ASCII: the tables' "where" reads it as UTF-8 whatever the locale.
SOURCE = "int F(int a)\n{\n    return a == 1;\n}\n// \u8ee2\u9001\n"
ROWS = ("# rows\n"
        "plugin/f.cpp\treturn a == 1;\treturn a != 1;\t\tSuite.Old\n"
        "plugin/f.cpp\tint F\tint G\tequivalent: a name nobody calls\tsurvived:old\n"
        "plugin/f.cpp\ta == 1\ta == 2\tnot observable under Wine: Windows may differ (docs/windows-check.md step 4)\n"
        "plugin/f.cpp\t{\t{ \tonly in a DLL not built here: the Windows job builds the one DLL it changes\n"
        "plugin/f.cpp\treturn a\treturn !a\t\tSuite.Row\n")


class DecidingCheck:
    """Stands in for the scheduler: every fault not set apart is caught by a
    test named after its kind, in the time given to each kind of run; an
    equivalent survives on what its key names."""
    made = None
    survivor = 0                   # the number of a fault that survives

    def __init__(self, facts, faults, say, **options):
        DecidingCheck.made = self
        self.facts, self.faults, self.options, self.decisions, self.say = facts, faults, options, {}, say
        os.makedirs(facts.work, exist_ok=True)   # as the check's own clear_work does
        self.slots, self.cpus = 3, 2
        self.runner = type("Runner", (), {})()
        self.runner.runs = 7
        self.runner.spent = {"short runs": [1.0, 9.0], "long runs": [9.5]}

    def run(self):
        for fault in self.faults:
            if fault.expectation is Expectation.EQUIVALENT:
                decision = Decision(fault, [Verdict(Outcome.SURVIVED, note=fault.reason,
                                                    expectation=fault.expectation)], claim_key=f"on-{fault.number}")
            elif fault.expectation is Expectation.UNOBSERVABLE:
                decision = Decision(fault, [Verdict(Outcome.SURVIVED, note=fault.reason,
                                                    expectation=fault.expectation)])
            elif fault.expectation is Expectation.ELSEWHERE:
                decision = Decision(fault, [Verdict(Outcome.SAME_BYTES, note=fault.reason,
                                                    expectation=fault.expectation)])
            elif fault.number == self.survivor:
                decision = Decision(fault, [Verdict(Outcome.SURVIVED, note="every test passed", presets=("mingw",),
                                                    expectation=fault.expectation)])
            else:
                test = "Suite.Mutant" if fault.mutant else "Suite.Row"
                decision = Decision(fault, [Verdict(Outcome.CAUGHT, test, presets=("mingw",),
                                                    expectation=fault.expectation)])
            self.decisions[fault.number] = decision
            self.say(f"[{fault.number}] {fault.where()}: {decision.text}")
        return True


@pytest.fixture
def tree(tmp_path, monkeypatch):
    if not os.path.isfile(FACTS.tests):
        pytest.fail(f"{FACTS.tests} is missing: run ./scripts/test.sh")
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text(SOURCE, encoding="utf-8")
    (tmp_path / TABLES).mkdir(parents=True)
    (tmp_path / TABLES / "faults.tsv").write_text(ROWS)
    commands = compile_commands_for(tmp_path)
    generated = mutants.generate(str(tmp_path), ["plugin/*.cpp"], commands, first_number=6)
    ids = [mutant.id for mutant in generated]
    table.write_mutant_rows(str(tmp_path / TABLES / "mutants.tsv"), [
        (ids[0], "plugin/f.cpp:3: return a == 1;", "equivalent: nothing can tell", ""),
        (ids[1], "plugin/f.cpp:3: return a == 1;", "", "Suite.Mutant"),
        (ids[2], "plugin/f.cpp:3: return a == 1;", "", "Suite.Mutant"),
        ("f.cpp:cxx_eq_to_ne:gone", "plugin/f.cpp:9: b == 2", "equivalent: a line that is gone", ""),
        ("f.cpp:cxx_ne_to_eq:gone", "plugin/f.cpp:9: b != 2",
         "not observable under Wine: a line that is gone (docs/windows-check.md step 4)", ""),
        ("f.cpp:cxx_eq_to_ne:dropped", "plugin/f.cpp:9: b == 2", "", "Suite.Gone"),
        ("f.cpp:cxx_eq_to_ne:dropped-too", "plugin/f.cpp:9: b == 3", "", "Suite.Gone"),
        ("f.cpp:cxx_eq_to_ne:dropped-three", "plugin/f.cpp:9: b == 4", "", "Suite.Gone"),
    ])
    monkeypatch.setattr(main, "Check", DecidingCheck)
    generate = mutants.generate
    monkeypatch.setattr(mutants, "generate", lambda repo, patterns, _, first_number: generate(
        repo, ["plugin/*.cpp"], commands, first_number=first_number))
    monkeypatch.setattr(main, "compile_commands", lambda facts: commands)
    return tmp_path, generated


def run(tree_path, capsys, *extra):
    # What the check runs with is the checkout's; the tables are the tree's.
    config = config_for(tree_path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm)
    status = main.main([str(tree_path), "--config", config, "--work", str(tree_path / "work"), *extra])
    captured = capsys.readouterr()
    assert status != 2, captured.err
    return status, captured.out


def test_it_says_what_it_judged_and_counts_a_stale_equivalent_as_a_problem(tree, capsys):
    path, generated = tree
    gone_line = table.read_mutant_rows(str(path / TABLES / "mutants.tsv"))["f.cpp:cxx_eq_to_ne:gone"]["line"]
    status, out = run(path, capsys)
    assert status == 1
    lines = out.splitlines()
    assert len(generated) != 5
    assert lines[0] == f"faults: 5 rows of the table, {len(generated)} operator mutants of the plug-in's code"
    # Every verdict as a value, in table order, for whoever reads them after the check.
    with open(path / "work" / "verdicts.json", encoding="utf-8") as written:
        verdicts = json.load(written)
    assert [decision["number"] for decision in verdicts] == list(range(1, 6 + len(generated)))
    assert verdicts[0] == {"number": 1, "where": "1 plugin/f.cpp (table line 2)", "problem": False, "verdicts": [
        {"outcome": "caught", "expectation": "caught", "problem": False, "counted": "caught by a test",
         "test": "Suite.Row", "presets": ["mingw"], "twin": 0, "note": ""}]}
    assert [(decision["verdicts"][0]["outcome"], decision["verdicts"][0]["expectation"], decision["problem"])
            for decision in verdicts[1:4]] == [("survived", "equivalent", False),
                                               ("survived", "not observable under Wine", False),
                                               ("same bytes", "only in a DLL not built here", False)]
    assert "2 equivalent or not observable mutants of tools/faultcheck/tables/mutants.tsv are no longer generated" in out
    assert f"  f.cpp:cxx_eq_to_ne:gone (table line {gone_line}, was plugin/f.cpp:9: b == 2)" in lines
    # The records of mutants no longer generated, but not the stale equivalents (counted above).
    assert "3 records of tools/faultcheck/tables/mutants.tsv name mutants that are no longer generated " \
           "(scripts/faults.sh --write-records drops them)" in out
    assert "    1 plugin/f.cpp (table line 2): recorded Suite.Old, decided by Suite.Row" in lines
    # An equivalent's record is what it survived on, the newest first.
    assert "    2 plugin/f.cpp (table line 3): recorded survived:old, decided by survived:on-2 survived:old" in lines
    assert f"  {generated[0].where()}: recorded nothing, decided by survived:on-6" in lines
    # A record that decided its fault is not reported.
    assert not [line for line in lines if "recorded Suite.Mutant" in line]
    assert "4 records are not the test that decided the fault (scripts/faults.sh --write-records brings them up " \
           "to date):" in lines
    assert "operator mutants by operator:" in lines
    assert "1 faults are not observable under Wine: each survived the whole suite here, and waits for its step of the " \
           "check in the real host (docs/windows-check.md)" in lines
    assert "1 faults change only a DLL the check does not build: the Windows job builds and judges it" in lines
    # The longest kind first; counts apart; the operators of the mutants.
    assert lines[lines.index("where the time went (each kind: how many, seconds in all, longest):") + 1:][:2] == [
        "  short runs: 2, 10 s, longest 9.0 s", "  long runs: 1, 10 s, longest 9.5 s"]
    assert "table rows: 2 caught by a test, 1 equivalent, 1 not observable under Wine, 1 only in a DLL not built " \
           "here" in lines
    assert any(line.startswith("operator mutants: ") and "1 equivalent" in line for line in lines)
    # An operator's counts that are not naught.
    assert "  cxx_eq_to_ne: 1 generated, 1 caught by a test" in lines
    assert lines[-1].startswith("faults: %d judged, 2 problems, 1 not observable under Wine; 7 test runs, "
                                % (5 + len(generated)))
    assert lines[-1].endswith("3 runs side by side on 2 CPUs")
    assert f"report: {path / 'work' / 'mutation-report.json'} (mutation-testing-elements schema, validated; " \
           "scripts/faults.sh --html makes its page)" in lines
    assert not (path / "work" / "mutation-report.html").exists()


def test_numbers_choose_the_faults(tree, capsys):
    path, _ = tree
    run(path, capsys, "1", "3")
    assert [fault.number for fault in DecidingCheck.made.faults] == [1, 3]


def test_the_options_and_the_configuration_reach_the_check(tree, capsys):
    path, _ = tree
    config = config_for(path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm,
                        presets=["mingw", "clang-cl"], filter="*Hook*", budget_seconds=2)
    assert main.main([str(path), "--config", config, "--full", "--slots", "4", "--work", str(path / "work")]) != 2
    capsys.readouterr()
    options, facts = DecidingCheck.made.options, DecidingCheck.made.facts
    assert (options["full"], facts.presets, options["tests"], facts.budget_seconds, options["slots"],
            facts.work) == (True, ("mingw", "clang-cl"), "*Hook*", 2, 4, str(path / "work"))
    # Without them, the project's configuration, whose filter keeps every test.
    config = config_for(path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm)
    assert main.main([str(path), "--config", config]) != 2
    capsys.readouterr()
    options, facts = DecidingCheck.made.options, DecidingCheck.made.facts
    assert (options["full"], facts.presets, options["tests"], facts.budget_seconds, options["slots"], facts.work) == \
        (False, FACTS.presets, None, FACTS.budget_seconds, None, str(path / FACTS.work.split(REPO + os.sep)[1]))


def test_write_records_writes_both_tables(tree, capsys):
    path, generated = tree
    status, out = run(path, capsys, "--write-records")
    assert "(dropped now)" in out and "(written now)" in out
    assert [row.record for row in fault_list.table_faults(str(path / TABLES / "faults.tsv"))] == [
        "Suite.Row", "survived:on-2 survived:old", "", "", "Suite.Row"]
    rows = table.read_mutant_rows(str(path / TABLES / "mutants.tsv"))
    # Every generated mutant with its note and record, the stale equivalent and not observable one kept, the
    # dropped records gone.
    assert list(rows) == [mutant.id for mutant in generated] + ["f.cpp:cxx_eq_to_ne:gone", "f.cpp:cxx_ne_to_eq:gone"]
    assert rows[generated[0].id]["reason"] == "nothing can tell" and rows[generated[0].id]["record"] == "survived:on-6"
    assert all(rows[mutant.id]["record"] == "Suite.Mutant" for mutant in generated[1:])
    assert rows[generated[1].id]["where"] == "plugin/f.cpp:3: return a == 1;"
    assert status == 1


def test_quiet_says_the_counts_the_last_line_and_each_problem_in_full_and_the_log_has_every_line(
        tree, capsys, monkeypatch):
    path, generated = tree
    monkeypatch.setattr(DecidingCheck, "survivor", 5)
    log = path / "check.log"
    status, out = run(path, capsys, "--quiet", "--log", str(log))
    said = out.splitlines()
    assert status == 1
    assert said[:2] == ["  5 plugin/f.cpp (table line 6): SURVIVED: every test passed [mingw]",
                        "  plugin/f.cpp: 'return a' -> 'return !a'"]
    assert "  f.cpp:cxx_eq_to_ne:gone (table line 11, was plugin/f.cpp:9: b == 2)" in said
    assert [line.split(":")[0] for line in said if not line.startswith(" ") and line] == [
        "2 equivalent or not observable mutants of tools/faultcheck/tables/mutants.tsv are no longer generated "
        "(their line changed or is gone", "table rows", "operator mutants", "faults"]
    assert said[-1].startswith(f"faults: {5 + len(generated)} judged, 3 problems, ")
    # The log: every line, each once, the problem where it came.
    logged = log.read_text(encoding="utf-8").splitlines()
    assert logged[0].startswith("faults: 5 rows of the table")
    assert "[5]   5 plugin/f.cpp (table line 6): SURVIVED: every test passed [mingw]" in logged
    assert "  plugin/f.cpp: 'return a' -> 'return !a'" not in logged
    assert "where the time went (each kind: how many, seconds in all, longest):" in logged
    assert logged[-1] == said[-1] and len(set(logged) - {""}) == len([line for line in logged if line])
    # Without --quiet, every line on standard output too.
    status, out = run(path, capsys, "--log", str(log))
    assert out.splitlines() == log.read_text(encoding="utf-8").splitlines()


def test_a_log_that_cannot_be_written_stops_the_check_in_one_line(tmp_path, capsys):
    assert main.main([REPO, "--html", "--log", str(tmp_path / "no-folder" / "check.log")]) == 2
    assert capsys.readouterr().err == (f"fault check: the log: {tmp_path / 'no-folder' / 'check.log'}: No such file or "
                                       "directory; give --log a file this user may write\n")


def test_no_problem_is_success_and_says_nothing_it_need_not(tree, capsys):
    path, generated = tree
    rows = [(mutant.id, "w", "", "Suite.Mutant") for mutant in generated]
    table.write_mutant_rows(str(path / TABLES / "mutants.tsv"), rows)
    (path / TABLES / "faults.tsv").write_text(ROWS.replace("Suite.Old", "Suite.Row").replace("survived:old", "survived:on-2"))
    status, out = run(path, capsys)
    assert status == 0 and "0 problems" in out.splitlines()[-1]
    for unsaid in ("no longer generated", "records of tools/faultcheck/tables/mutants.tsv", "records are not the test"):
        assert unsaid not in out


def test_without_mutants_or_faults_apart_it_says_nothing_of_them(tree, capsys):
    path, _ = tree
    status, out = run(path, capsys, "--no-mutants", "1")
    # The mutant table (and its stale equivalent) is not read; a stale record costs time, never a verdict.
    assert status == 0
    assert not [line for line in out.splitlines() if line.startswith("operator mutants")]
    assert "faults are not observable under Wine" not in out and "faults change only a DLL" not in out
    assert out.splitlines()[-1].startswith("faults: 1 judged, 0 problems, 0 not observable under Wine;")


def test_a_report_the_schema_refuses_is_a_problem(tree, capsys, monkeypatch):
    path, generated = tree
    table.write_mutant_rows(str(path / TABLES / "mutants.tsv"),
                            [(mutant.id, "w", "", "Suite.Mutant") for mutant in generated])
    (path / TABLES / "faults.tsv").write_text(ROWS.replace("Suite.Old", "Suite.Row").replace("survived:old", "survived:on-2"))
    monkeypatch.setattr(main.report, "validate", lambda report_path, schema: "'Caught' is not one of the statuses")
    status, out = run(path, capsys)
    assert status == 1
    assert f"{path / 'work' / 'mutation-report.json'} does not follow the mutation-testing-elements schema: " \
           "'Caught' is not one of the statuses" in out.splitlines()
    assert " judged, 1 problems, " in out.splitlines()[-1]


def test_html_makes_the_page_of_the_last_report_and_runs_nothing(tree, capsys, monkeypatch):
    path, _ = tree
    run(path, capsys)
    report_text = (path / "work" / "mutation-report.json").read_text(encoding="utf-8")
    DecidingCheck.made = None
    monkeypatch.setattr(main, "all_faults", lambda options: pytest.fail("--html read the tables"))
    status, out = run(path, capsys, "--html")
    page = path / "work" / "mutation-report.html"
    assert status == 0 and DecidingCheck.made is None
    assert out.splitlines() == [f"page: {page} (from the report of the last check)"]
    text = page.read_text(encoding="utf-8")
    assert "<mutation-test-report-app" in text and report_text.replace("</", "<\\/") in text


def test_html_without_a_report_or_the_page_script_says_what_to_do(tree, tmp_path, capsys):
    path, _ = tree
    config = config_for(path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm)
    assert main.main([str(path), "--config", config, "--work", str(path / "work"), "--html"]) == 2
    assert capsys.readouterr().err == (f"fault check: the report: {path / 'work' / 'mutation-report.json'} is missing; "
                                       "run the check first (scripts/faults.sh)\n")
    run(path, capsys)
    config = config_for(path, npm=str(tmp_path / "no-npm"))
    assert main.main([str(path), "--config", config, "--work", str(path / "work"), "--html"]) == 2
    elements = os.path.join(str(tmp_path / "no-npm"), main.report.ELEMENTS)
    assert capsys.readouterr().err == (f"fault check: the report: {elements} is missing; "
                                       "run scripts/setup.sh, which installs it\n")


def test_a_check_that_could_judge_nothing_fails(tree, capsys, monkeypatch):
    path, _ = tree
    monkeypatch.setattr(DecidingCheck, "run", lambda self: False)
    status, out = run(path, capsys)
    assert status == 1 and "table rows:" not in out and not (path / "work" / "verdicts.json").exists()


@pytest.mark.parametrize("problems, status", [((False, False), 0), ((False, True), 1)])
def test_self_judges_the_checks_own_rows_with_the_options_given(tmp_path, monkeypatch, problems, status):
    asked = {}

    def judge(facts, work, slots, say):
        asked.update(repo=facts.repo, work=work, slots=slots)
        return [(None, "a rule", Verdict(Outcome.SURVIVED if problem else Outcome.CAUGHT, "t")) for problem in problems]
    monkeypatch.setattr(main.selfrows, "judge_rows", judge)
    # This process may run on fewer CPUs than the machine has (taskset).
    monkeypatch.setattr(main.os, "sched_getaffinity", lambda pid: {0, 1} if pid == 0 else set(range(8)))
    assert main.main(["r", "--self", "--work", str(tmp_path)]) == status
    assert asked == {"repo": "r", "work": str(tmp_path / "self"), "slots": 2}
    main.main(["r", "--self", "--slots", "3", "--work", str(tmp_path)])
    assert asked["slots"] == 3


def buffered_pipe():
    """A pipe whose writing end buffers as a pipe's stdout does: what was
    flushed can be read at once, before anything is closed."""
    reading, writing = os.pipe()
    os.set_blocking(reading, False)
    return reading, os.fdopen(writing, "w", buffering=8192)


@pytest.mark.parametrize("stream", ["stdout", "stderr"])
def test_each_line_reaches_a_pipe_as_it_is_said(tmp_path, monkeypatch, stream):
    reading, writing = buffered_pipe()
    monkeypatch.setattr(main.sys, stream, writing)
    if stream == "stdout":
        main.say("[1/9, 3 s] a verdict")
        expected = "[1/9, 3 s] a verdict\n"
    else:
        monkeypatch.setattr(main.stages, "check_tools", lambda extra: (_ for _ in ()).throw(
            main.StageFailed("tools", "wine is not installed", "install it")))
        monkeypatch.setattr(main, "all_faults", lambda options: ([], {}))
        main.main([REPO, "--work", str(tmp_path)])
        expected = "fault check: tools: wine is not installed; install it\n"
    assert os.read(reading, 1000).decode() == expected
    writing.close()
    os.close(reading)


@pytest.mark.parametrize("record, key, written", [
    ("", "aa", "survived:aa"),
    ("Suite.Old", "aa", "survived:aa"),
    ("survived:bb", "aa", "survived:aa survived:bb"),
    ("survived:bb survived:aa", "aa", "survived:bb survived:aa"),
    ("survived:b1 survived:b2 survived:b3 survived:b4", "aa", "survived:aa survived:b1 survived:b2 survived:b3"),
])
def test_a_claims_record_keeps_what_it_survived_on_each_toolchain(record, key, written):
    assert main.survived_record(record, key) == written


def unforeseen(*_, **__):
    raise KeyError("unforeseen")


@pytest.mark.parametrize("stage, where, options", [
    ("the tables", "all_faults", ()),
    ("the report", "report.commit_of", ()),
    ("the tables", "write_records", ()),
    ("the report", "write_mutation_report", ()),
    ("the report", "write_page", ("--html",)),
    ("the self rows", "selfrows.judge_rows", ("--self",)),
])
def test_an_unforeseen_error_names_the_stage_it_stopped(tree, capsys, monkeypatch, stage, where, options):
    owner, name = (main, where) if "." not in where else (getattr(main, where.split(".")[0]), where.split(".")[1])
    monkeypatch.setattr(owner, name, unforeseen)
    tree_path, _ = tree
    config = config_for(tree_path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm)
    work = tree_path / "work"
    assert main.main([str(tree_path), "--config", config, "--work", str(work), *options]) == 2
    assert capsys.readouterr().err == (f"fault check: {stage}: unexpected KeyError: 'unforeseen'; this is a fault "
                                       f"of the check itself; its traceback is in {work / 'traceback.txt'}\n")


def test_a_table_line_that_cannot_be_read_stops_the_check_naming_it(tree, capsys):
    tree_path, _ = tree
    with open(tree_path / TABLES / "faults.tsv", "a", encoding="utf-8") as rows:
        rows.write("plugin/f.cpp\tonly two\n")
    config = config_for(tree_path, tests=FACTS.tests, wineprefix=FACTS.wineprefix, npm=FACTS.npm)
    log = tree_path / "check.log"
    assert main.main([str(tree_path), "--config", config, "--work", str(tree_path / "work"), "--log", str(log)]) == 2
    table_path = os.path.join(TABLES, "faults.tsv")
    line = (f"fault check: the tables: {tree_path / table_path}:7: expected file, text, "
            "replacement[, note[, last catching test]]; mend that line of the table\n")
    assert capsys.readouterr().err == line
    # The log has it too, as its last line.
    assert log.read_text(encoding="utf-8").endswith(line)


def test_help_says_what_the_readmes_table_of_options_says(capsys, monkeypatch):
    # Wide enough that argparse writes each option and its text on one line.
    monkeypatch.setenv("COLUMNS", "300")
    with pytest.raises(SystemExit) as ended:
        main.arguments(["--help"])
    assert ended.value.code == 0
    helped = capsys.readouterr().out
    assert helped.startswith("usage: fault_check.py [-h] [--config FILE]")
    assert "\nThe fault check: every planted fault and every operator mutant must make a named test fail.\n" in helped
    said = dict(re.findall(r"^  (\S.*?)  +(\S.*)$", helped, re.M))
    said.pop("-h, --help")
    with open(os.path.join(REPO, "tools", "faultcheck", "README.md"), encoding="utf-8") as readme:
        listed = dict(re.findall(r"^\| `([^`]+)` \| (.+) \|$", readme.read().split("## What is here")[0], re.M))
    assert said == listed


def test_the_projects_scripts_reach_the_check_by_its_command_line_or_its_copies_alone():
    """Anything else of the package is the check's own, to rename at will."""
    imports = {}
    for folder, _, names in os.walk(REPO):
        relative = os.path.relpath(folder, REPO)
        # The scripts, workflows and build the project runs; the tests of them test what they test.
        if relative.split(os.sep)[0] in (".git", "work", "build", "dist") or "tests" in relative.split(os.sep) or \
                relative.startswith(os.path.join("tools", "faultcheck")):
            continue
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith((".sh", ".py", ".yml", ".bats", ".cmake", ".txt")):
                with open(path, encoding="utf-8", errors="replace") as text:
                    for module in re.findall(r"\bfrom faultcheck(?:\.(\w+))? import (\w+)|\bimport faultcheck\.(\w+)",
                                             text.read()):
                        imports.setdefault(os.path.relpath(path, REPO), set()).add(
                            module[0] or module[2] or module[1])
    readme = open(os.path.join(REPO, "tools", "faultcheck", "README.md"), encoding="utf-8").read()
    interface = re.search(r"the one module of the check the project's scripts may import: `faultcheck/(\w+)\.py`",
                          readme).group(1)
    assert {"scripts/artifact.sh", "scripts/reproduce.sh"} <= set(imports)
    assert {path: modules - {interface} for path, modules in imports.items()} == {path: set() for path in imports}


def test_the_readme_lists_each_module_of_the_package_once():
    with open(os.path.join(REPO, "tools", "faultcheck", "README.md"), encoding="utf-8") as readme:
        table = readme.read().split("The modules of `faultcheck/`")[1].split("\n## ")[0]
    listed = re.findall(r"^\| `(\w+)` \| \S", table, re.M)
    package = os.path.join(REPO, "tools", "faultcheck", "faultcheck")
    assert sorted(listed) == sorted(name[:-3] for name in os.listdir(package)
                                    if name.endswith(".py") and name != "__init__.py")
    assert len(listed) == len(set(listed))
