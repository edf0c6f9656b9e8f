#!/usr/bin/env python3
"""Applies each fault of tests/faults.tsv to a copy of the tree, rebuilds only
the plug-in, and runs the whole suite against that DLL, without retries and
stopping at the first failing test. A fault is caught when the run fails
(a failing test, a crash or a hang); it survives when every test passes.

Faults marked "equivalent" are listed with their reason and not run: no test
under Wine can tell them from the sound plug-in. Exit status 1 when a fault
survives, when one does not apply or build, or when the unchanged copy fails.

Usage: fault_check.py <repo> <build dir> [fault numbers...]
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SUITE_TIMEOUT = 120  # seconds: ten times a full run; a hang is reported as such


def read_faults(table):
    faults = []
    with open(table, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (3, 4):
                sys.exit(f"{table}:{number}: expected file, text, replacement[, equivalent: reason]")
            unescape = lambda text: text.replace("\\n", "\n").replace("\\t", "\t")
            note = fields[3] if len(fields) == 4 else ""
            if note and not note.startswith("equivalent: "):
                sys.exit(f"{table}:{number}: the fourth field must start with 'equivalent: '")
            faults.append({"line": number, "file": fields[0], "text": unescape(fields[1]),
                           "replacement": unescape(fields[2]), "equivalent": note[len("equivalent: "):]})
    return faults


def copy_tree(repo, tree):
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=repo,
                            check=True, capture_output=True).stdout.decode().split("\0")
    shutil.rmtree(tree, ignore_errors=True)
    for name in filter(None, listed):
        if not os.path.isfile(os.path.join(repo, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy2(os.path.join(repo, name), os.path.join(tree, name))


def build_plugin(tree):
    result = subprocess.run(["cmake", "--build", "--preset", "mingw", "--target", "Velisto"], cwd=tree,
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], check=True, capture_output=True,
                          text=True).stdout.strip()


def run_suite(tests_exe, dll, scratch):
    os.makedirs(scratch, exist_ok=True)
    env = dict(os.environ, VELISTO_TEST_PLUGIN=windows_path(dll), VELISTO_TEST_SCRATCH=windows_path(scratch))
    started = time.monotonic()
    # Output to a file, not a pipe: a Wine helper process started meanwhile
    # would inherit a pipe and keep it open long after the tests end.
    log = os.path.join(os.path.dirname(dll), "suite.log")
    with open(log, "w") as output_file:
        try:
            result = subprocess.run(["wine", tests_exe, "--gtest_fail_fast", "--gtest_brief=1"], env=env,
                                    stdin=subprocess.DEVNULL, stdout=output_file, stderr=subprocess.STDOUT,
                                    timeout=SUITE_TIMEOUT)
            outcome = "passed" if result.returncode == 0 else "failed"
        except subprocess.TimeoutExpired:
            outcome = "hung"
    with open(log, errors="replace") as output_file:
        output = output_file.read()
    shutil.rmtree(scratch, ignore_errors=True)
    return outcome, time.monotonic() - started, output


def first_failure(output):
    for line in output.splitlines():
        if line.startswith(("[  FAILED  ]", "CRASH:", "HANG:")):
            return line.replace("[  FAILED  ] ", "")
    return ""


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def main():
    repo, build = sys.argv[1], sys.argv[2]
    chosen = {int(n) for n in sys.argv[3:]}
    faults = read_faults(os.path.join(repo, "tests", "faults.tsv"))
    work = os.path.join(build, "faults")
    tree = os.path.join(work, "tree")
    tests_exe = os.path.join(build, "velisto_tests.exe")
    began = time.monotonic()
    copy_tree(repo, tree)
    subprocess.run(["cmake", "--preset", "mingw"], cwd=tree, check=True, capture_output=True)
    built, log = build_plugin(tree)
    if not built:
        sys.exit("the unchanged copy does not build:\n" + log)
    sound = os.path.join(work, "sound", "Velisto.dll")
    os.makedirs(os.path.dirname(sound), exist_ok=True)
    shutil.copy2(os.path.join(tree, "build", "Velisto.dll"), sound)

    jobs = max(1, os.cpu_count() or 1)
    problems = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        baseline = pool.submit(run_suite, tests_exe, sound, os.path.join(work, "scratch-sound"))
        pending = []
        for index, fault in enumerate(faults, 1):
            if chosen and index not in chosen:
                continue
            where = f"{index:3} {fault['file']} (table line {fault['line']})"
            if fault["equivalent"]:
                pending.append((where, None, f"equivalent: {fault['equivalent']}"))
                continue
            path = os.path.join(tree, fault["file"])
            with open(path, encoding="utf-8") as source:
                original = source.read()
            if original.count(fault["text"]) != 1:
                pending.append((where, None, "DOES NOT APPLY: the text is not in the file exactly once"))
                problems += 1
                continue
            with open(path, "w", encoding="utf-8") as source:
                source.write(original.replace(fault["text"], fault["replacement"]))
            built, log = build_plugin(tree)
            with open(path, "w", encoding="utf-8") as source:
                source.write(original)
            if not built:
                pending.append((where, None, "DOES NOT BUILD:\n" + log[-2000:]))
                problems += 1
                continue
            dll = os.path.join(work, f"fault-{index}", "Velisto.dll")
            os.makedirs(os.path.dirname(dll), exist_ok=True)
            shutil.copy2(os.path.join(tree, "build", "Velisto.dll"), dll)
            if digest(dll) == digest(sound):
                pending.append((where, None, "SURVIVED: the DLL is byte for byte the unchanged one"))
                problems += 1
                continue
            pending.append((where, pool.submit(run_suite, tests_exe, dll, os.path.join(work, f"scratch-{index}")),
                            ""))
        outcome, seconds, output = baseline.result()
        if outcome != "passed":
            print(output)
            print(f"the suite {outcome} against the unchanged plug-in: no fault can be judged")
            for _, run, _ in pending:
                if run is not None:
                    run.cancel()
            return 1
        print(f"unchanged plug-in: suite passed in {seconds:.0f} s")
        caught = survived = equivalent = 0
        for where, run, verdict in pending:
            if run is None:
                if verdict.startswith("equivalent"):
                    equivalent += 1
                print(f"{where}: {verdict}")
                continue
            outcome, seconds, output = run.result()
            if outcome == "passed":
                survived += 1
                problems += 1
                print(f"{where}: SURVIVED (every test passed, {seconds:.0f} s)")
            else:
                caught += 1
                print(f"{where}: caught, {outcome} after {seconds:.0f} s: {first_failure(output)}")
    print(f"faults: {caught} caught, {survived} survived, {equivalent} equivalent; "
          f"{time.monotonic() - began:.0f} s in all with {jobs} parallel runs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
