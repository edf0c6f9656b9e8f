"""The fault check end to end on a small table against the real tree: one row
of each kind it can meet, judged with the compose hook's tests alone on the
shipped toolchain's DLL. Needs what the project's check runs with: the test
executable, its Wine prefix and the report's npm packages (the test command
has them all by then)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

from conftest import REPO, TOOL, config_for
from faultcheck import project

FACTS = project.load(REPO)
TABLE = os.path.join(TOOL, "tests", "fixture-faults.tsv")
# Fault number -> its verdict's kind as the counts name it, and its status in the report.
EXPECTED = {
    1: ("caught by a test", "Killed"),
    2: ("crash in a test", "RuntimeError"),
    3: ("hang in a test", "Timeout"),
    4: ("SURVIVED", "Survived"),
    5: ("equivalent", "Ignored"),
    6: ("DOES NOT BUILD", "CompileError"),
    7: ("NOT OBSERVABLE ON WINDOWS EITHER", "Survived"),
    # Every claim is run: it stands when the whole suite passes, and is a problem when a test catches it.
    8: ("equivalent", "Ignored"),
    9: ("NOT EQUIVALENT", "Killed"),
    10: ("not observable under Wine", "Pending"),
    11: ("OBSERVABLE UNDER WINE", "Killed"),
    12: ("only in a DLL not built here", "Pending"),
    13: ("NOT ONLY IN A DLL NOT BUILT HERE", "Survived"),
}


def prefix_size():
    return sum(os.lstat(os.path.join(folder, name)).st_size
               for folder, _, names in os.walk(FACTS.wineprefix) for name in names)


def work_folder(tmp_path_factory):
    """A folder on another file system than the prefix's where the machine has
    one with room (a tmpfs /tmp, as Debian 13 has, or /dev/shm): the check
    cannot link its prefixes there and copies one."""
    work = tmp_path_factory.mktemp("fixture-check")
    build_device = os.stat(FACTS.wineprefix).st_dev
    if os.stat(work).st_dev == build_device:
        shm = "/dev/shm"
        if os.path.isdir(shm) and os.access(shm, os.W_OK) and os.stat(shm).st_dev != build_device and \
                shutil.disk_usage(shm).free > 2 * prefix_size():
            work = tempfile.mkdtemp(prefix="velisto-fixture-", dir=shm)
    return work


@pytest.fixture(scope="module")
def fixture_check(tmp_path_factory):
    for needed in (FACTS.tests, FACTS.wineprefix, FACTS.npm):
        if not os.path.exists(needed):
            pytest.fail(f"{needed} is missing: run ./scripts/test.sh (or build the mingw preset and set up Wine)")
    work = work_folder(tmp_path_factory)
    # The small table, the shipped toolchain, the compose hook's tests and a short budget.
    config = config_for(tmp_path_factory.mktemp("config"), faults=TABLE, presets=["mingw"], filter="*ComposeHook*",
                        budget_seconds=1)
    result = subprocess.run([sys.executable, os.path.join(TOOL, "fault_check.py"), REPO, "--config", config,
                             "--no-mutants", "--slots", "4", "--work", str(work)], capture_output=True, text=True,
                            timeout=240)
    try:
        with open(os.path.join(work, "mutation-report.json"), encoding="utf-8") as report, \
                open(os.path.join(work, "verdicts.json"), encoding="utf-8") as verdicts:
            result.verdicts = {decision["number"]: decision for decision in json.load(verdicts)}
            yield result, json.load(report), os.stat(work).st_dev != os.stat(FACTS.wineprefix).st_dev, str(work)
    finally:
        if str(work).startswith("/dev/shm/"):
            shutil.rmtree(work, ignore_errors=True)


def test_the_prefixes_are_linked_to_the_build_or_copied_once(fixture_check):
    result, _, elsewhere, _ = fixture_check
    how = [line for line in result.stdout.splitlines() if "Wine prefixes:" in line]
    assert len(how) == 1, result.stdout
    assert how[0].split(": ", 1)[1].startswith("one copy of" if elsewhere else "hard links to"), how[0]


def test_each_kind_of_row_gets_its_verdict(fixture_check):
    result, _, _, _ = fixture_check
    kinds = {number: [verdict["counted"] for verdict in decision["verdicts"]]
             for number, decision in result.verdicts.items()}
    assert kinds == {number: [counted] for number, (counted, _) in EXPECTED.items()}, result.stdout
    # A claim a test catches is caught by a test of the hook, and each verdict is said once.
    assert result.verdicts[9]["verdicts"][0]["test"].startswith("ComposeHook.")
    for decision in result.verdicts.values():
        said = [line for line in result.stdout.splitlines()
                if line.startswith("[") and f" {decision['where']}: " in line]
        assert len(said) == 1, f"{decision['where']}:\n{result.stdout}"


def test_a_survivor_and_a_row_that_does_not_build_fail_the_check(fixture_check):
    result, _, _, _ = fixture_check
    assert result.returncode == 1
    assert "6 problems, 1 not observable under Wine;" in result.stdout
    assert "1 faults change only a DLL the check does not build" in result.stdout
    assert "1 not observable under Wine" in next(line for line in result.stdout.splitlines()
                                                 if line.startswith("table rows: "))


def test_the_report_gives_each_fault_its_status(fixture_check):
    _, report, _, _ = fixture_check
    mutants = [mutant for entry in report["files"].values() for mutant in entry["mutants"]]
    statuses = {int(mutant["description"].split()[0]): mutant["status"] for mutant in mutants}
    assert statuses == {number: status for number, (_, status) in EXPECTED.items()}
    caught = next(mutant for mutant in mutants if mutant["status"] == "Killed")
    assert caught["killedBy"] and "ComposeHook" in caught["killedBy"][0]
    assert caught["location"]["start"]["line"] == 11
    # The catching test is one of the report's tests, with its file and line,
    # and the reason gives the assertion it failed, at its place in the tree.
    tests = {test["id"]: (path, test["location"]["start"]["line"])
             for path, entry in report["testFiles"].items() for test in entry["tests"]}
    path, line = tests[caught["killedBy"][0]]
    assert path == "tests/compose_hook_test.cpp"
    with open(os.path.join(REPO, path), encoding="utf-8") as source:
        assert caught["killedBy"][0].replace(".", ", ") in source.read().split("\n")[line - 1]
    assert re.search(r"\ntests/compose_hook_test\.cpp:\d+\n\S", caught["statusReason"]), caught["statusReason"]
    crashed = next(mutant for mutant in mutants if mutant["status"] == "RuntimeError")
    assert "\nCRASH: exception 0x" in crashed["statusReason"]
    assert report["config"]["commit"] and report["config"]["presets"] == ["mingw"]


def test_texts_name_paths_within_the_tree_wherever_the_work_folder_is(fixture_check):
    result, report, _, work = fixture_check
    verdicts = "\n".join(line for line in result.stdout.splitlines() if line.startswith("["))
    assert "DOES NOT BUILD" in verdicts and work not in verdicts
    assert work not in json.dumps(result.verdicts)
    reasons = [mutant.get("statusReason", "") for entry in report["files"].values() for mutant in entry["mutants"]]
    assert not [reason for reason in reasons if work in reason]
