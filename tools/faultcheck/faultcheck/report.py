"""What the check writes at the end, from the verdicts' values: their counts,
verdicts.json (the verdicts themselves), and mutation-report.json in the
mutation-testing-elements schema (the format Mull's and Stryker's reporters
write), from which --html makes a page."""
import glob
import hashlib
import json
import os
import re
import subprocess
from pathlib import Path
from collections import Counter

from .judge import CLAIMS, DETECTED, Expectation, Outcome
from .stages import StageFailed

# A verdict's status in the report, by its outcome; any other is said below.
STATUS = {Outcome.CAUGHT: "Killed", Outcome.CRASH: "RuntimeError", Outcome.HANG: "Timeout",
          Outcome.DID_NOT_COMPILE: "CompileError", Outcome.DOES_NOT_BUILD: "CompileError",
          Outcome.DOES_NOT_APPLY: "CompileError"}
LANGUAGES = {".cpp": "cpp", ".h": "cpp", ".cmake": "cmake", ".txt": "cmake"}
# Within the npm folder.
SCHEMA = os.path.join("node_modules", "mutation-testing-report-schema", "dist", "src",
                      "mutation-testing-report-schema.json")
ELEMENTS = os.path.join("node_modules", "mutation-testing-elements", "dist", "mutation-test-elements.js")
# A gtest test: TEST, TEST_F or TEST_P, with its suite and its name.
TEST_MACRO = re.compile(r"^[ \t]*(TEST(?:_F|_P)?)\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
# What a message may keep of the test's output, at most.
MESSAGE_CHARACTERS = 1000


def count_kinds(decisions):
    """{kind: how many}, a fault counted once for each distinct verdict of its DLLs."""
    return dict(Counter(verdict.counted for decision in decisions for verdict in decision.verdicts))


def catcher(decision, shipped):
    """The test that decided a fault: the shipped DLL's, or any other's."""
    verdict = decision.per_preset.get(shipped)
    if verdict and verdict.test:
        return verdict.test
    return next((verdict.test for verdict in decision.verdicts if verdict.test), "")


def verdict_status(verdict):
    """One verdict's status: by its outcome; else a problem survived, and a claim
    that holds is ignored, or pending where it waits for Windows."""
    if verdict.outcome in STATUS:
        return STATUS[verdict.outcome]
    if verdict.problem:
        return "Survived"
    return "Pending" if verdict.expectation in (Expectation.UNOBSERVABLE, Expectation.ELSEWHERE) else "Ignored"


def status(decision, shipped):
    """(status, reason, killedBy) in the report's terms: the shipped DLL's
    status (or the first DLL's), unless any DLL's fault survived, or a test on
    any DLL proved its claim wrong: a claim that stands on the shipped DLL
    alone is no equivalent."""
    states = {verdict_status(verdict) for verdict in decision.verdicts}
    wrong = [verdict for verdict in decision.verdicts if verdict.problem and verdict.outcome in DETECTED]
    main = (wrong or [decision.per_preset.get(shipped) or decision.verdicts[0]])[0]
    state = "Survived" if "Survived" in states else verdict_status(main)
    killers = sorted({verdict.test for verdict in decision.verdicts if verdict.outcome in DETECTED}) \
        if state in ("Killed", "RuntimeError", "Timeout") else []
    return state, decision.text.split("\n")[0], killers


def verdict_records(decisions):
    """Every fault's verdicts as the check decided them, for whoever reads them
    after it: the tests, a summary."""
    return [{"number": decision.fault.number, "where": decision.fault.where().strip(), "problem": decision.problem,
             "verdicts": [{"outcome": verdict.outcome.value, "expectation": verdict.expectation.value,
                           "problem": verdict.problem, "counted": verdict.counted, "test": verdict.test,
                           "presets": list(verdict.presets), "twin": verdict.twin, "note": verdict.note}
                          for verdict in decision.verdicts]}
            for decision in decisions]


def location(source, start, text):
    """1-based lines and columns of the start and end of a text at an offset of a source."""
    def place(offset):
        return {"line": source.count("\n", 0, offset) + 1, "column": offset - source.rfind("\n", 0, offset)}
    return {"start": place(start), "end": place(start + len(text))}


def test_id(test):
    """The id of a gtest test in the report: Suite.Name, without the instance
    prefix and the parameter of a parameterised one (Prefix/Suite.Name/Param)."""
    return re.sub(r"^(?:\w+/)?(\w+\.\w+)(?:/.*)?$", r"\1", test)


def test_files(repo, patterns):
    """Every gtest test of the test sources, under its file, with its place."""
    files = {}
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(repo, pattern))):
            text = Path(path).read_text(encoding="utf-8", errors="replace")
            tests = [{"id": f"{match.group(2)}.{match.group(3)}", "name": f"{match.group(2)}.{match.group(3)}",
                      "location": {"start": location(text, match.start(1), "")["start"]}}
                     for match in TEST_MACRO.finditer(text)]
            if tests:
                files[os.path.relpath(path, repo)] = {"tests": tests, "source": text}
    return files


def row_id(fault):
    """A table row's id: its file and what it changes, wherever the row stands in the table."""
    digest = hashlib.sha256(f"{fault.file}\0{fault.text}\0{fault.replacement}".encode()).hexdigest()[:10]
    return f"{os.path.basename(fault.file)}:table row:{digest}"


def commit_of(repo):
    """The tree's commit as git describes it ("-dirty" after it when it has
    changes); "not in git" outside a repository. A repository git refuses
    (another user's, say) is an error: the report would otherwise name no
    commit for a tree that has one."""
    done = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=repo, capture_output=True, text=True,
                          env={**os.environ, "LC_ALL": "C", "LANGUAGE": ""})   # its messages in English
    if done.returncode == 0:
        return done.stdout.strip()
    if "not a git repository" in done.stderr:
        return "not in git"
    raise StageFailed("the report", f"git cannot read the repository of {repo}: "
                      f"{(done.stderr.strip() or 'no message').splitlines()[0]}",
                      "run 'git status' there to see why (scripts/wine-env.sh trusts the checkout the scripts run from)")


def with_message(reason, decision, shipped):
    """The reason, then what the test said of the shipped DLL's verdict (or of another's)."""
    message = next((verdict.message for verdict in [decision.per_preset.get(shipped), *decision.verdicts]
                    if verdict and verdict.message), "")
    return reason + "\n" + message[:MESSAGE_CHARACTERS] if message else reason


def mutation_report(project, decisions, commit):
    """The report as a dict, every fault under its file and every test under its
    own; commit: the tree's, as commit_of gives it."""
    repo = project.repo
    files = {}
    ids = set()
    for decision in sorted(decisions, key=lambda d: d.fault.number):
        fault = decision.fault
        if fault.file not in files:
            files[fault.file] = {"language": LANGUAGES.get(os.path.splitext(fault.file)[1], "plaintext"),
                                 "source": Path(repo, fault.file).read_text(encoding="utf-8", errors="replace"),
                                 "mutants": []}
        entry = files[fault.file]
        source = entry["source"]
        start = fault.start if fault.mutant else source.find(fault.text)
        state, reason, killers = status(decision, project.shipped)
        mutant_id = fault.id or row_id(fault)
        while mutant_id in ids:           # the same row twice in the table
            mutant_id += "+"
        ids.add(mutant_id)
        mutant = {"id": mutant_id, "mutatorName": fault.operator,
                  "replacement": decision.replacement or fault.replacement,
                  "location": location(source, max(start, 0), fault.text if start >= 0 else ""),
                  "status": state, "statusReason": with_message(reason, decision, project.shipped) if killers else reason,
                  "description": fault.where().strip()}
        if killers:
            mutant["killedBy"] = sorted({test_id(test) for test in killers})
        entry["mutants"].append(mutant)
    return {"schemaVersion": "2", "thresholds": {"high": 100, "low": 100}, "projectRoot": os.path.abspath(repo),
            "framework": {"name": f"{project.name} fault check"},
            "config": {"commit": commit, "presets": list(project.presets)},
            "files": files, "testFiles": test_files(repo, project.test_sources)}


def write_report(report, path):
    Path(path).write_text(json.dumps(report, ensure_ascii=False, indent=1), encoding="utf-8")


def validate(path, schema_path):
    """The schema's first complaint about the report, or "" when it is valid."""
    import jsonschema
    schema, report = (json.loads(Path(file).read_text(encoding="utf-8")) for file in (schema_path, path))
    error = jsonschema.exceptions.best_match(jsonschema.Draft7Validator(schema).iter_errors(report))
    return "" if error is None else f"{error.message} (at {'/'.join(map(str, error.absolute_path))})"


def write_html(report_path, elements_js, page, name):
    """A page with the elements' script and the report inside: it opens from
    the file system, with nothing to fetch."""
    # Nothing in the embedded texts may end the script element early.
    report = Path(report_path).read_text(encoding="utf-8").replace("</", "<\\/")
    code = Path(elements_js).read_text(encoding="utf-8").replace("</script", "<\\/script")
    Path(page).write_text("<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
                          f"<title>{name}: faults and mutants</title></head>\n<body>\n"
                          f"<mutation-test-report-app title-postfix=\"{name}\"></mutation-test-report-app>\n"
                          f"<script>{code}</script>\n"
                          f"<script>document.querySelector('mutation-test-report-app').report = {report};</script>\n"
                          "</body>\n</html>\n", encoding="utf-8")


def by_operator(decisions):
    """{operator: {"generated": how many, and each kind as count_kinds counts it}}."""
    operators = {}
    for decision in decisions:
        if decision.fault.mutant:
            operators.setdefault(decision.fault.operator, []).append(decision)
    return {operator: {"generated": len(group), **count_kinds(group)} for operator, group in sorted(operators.items())}
