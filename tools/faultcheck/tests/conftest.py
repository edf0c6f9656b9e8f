import dataclasses
import json
import re
import os
import sys

# The fault check's package, from the tool's folder.
TOOL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOOL)

from faultcheck import project  # noqa: E402

import pytest  # noqa: E402
import pytest_timeout  # noqa: E402,F401  (every test has a limit: Debian's python3-pytest-timeout)

# No test of the check may wait for ever: past its limit it fails, named, with
# the stacks of its threads. The fixture's whole check is the longest, well inside it.
LIMIT_SECONDS = 300


def pytest_collection_modifyitems(items):
    for item in items:
        if not item.get_closest_marker("timeout"):
            item.add_marker(pytest.mark.timeout(LIMIT_SECONDS, method="thread"))

# The checkout the tool is in, whose project the real check judges.
REPO = os.path.dirname(os.path.dirname(TOOL))


def project_for(repo, **changes):
    """This project's facts, for another repository and with some changed
    (paths are given whole); Wine runs as the checkout's file says, unless another is given."""
    changes.setdefault("wine_file", project.load(REPO).wine_file)
    return dataclasses.replace(project.load(str(repo)), **changes)


def config_for(tmp_path, **keys):
    """A configuration file like the project's, with the values of some keys
    changed (a key whose name is in one table alone; a path given whole); Wine
    runs as the checkout's file says, unless another is given."""
    keys.setdefault("wine", project.load(REPO).wine_file)
    with open(project.DEFAULT, encoding="utf-8") as original:
        text = original.read()
    for name, value in keys.items():
        text, count = re.subn(rf'(?m)^{name} = .*$', lambda _: f"{name} = {json.dumps(value)}", text)
        assert count == 1, name
    path = tmp_path / "project.toml"
    path.write_text(text)
    return str(path)


def compile_commands_for(tree, header=""):
    """A compile_commands.json for every plugin/*.cpp of a tree, as clang compiles
    them for this machine, with a header of declarations included first: the
    folder it is in."""
    (tree / "declarations.h").write_text("#pragma once\n" + header, encoding="utf-8")
    entries = [{"directory": str(tree), "file": os.path.relpath(path, tree),
                "arguments": ["clang++", "-x", "c++", "-std=c++17", "-I.", "-include", "declarations.h", "-c",
                              os.path.relpath(path, tree)]}
               for path in sorted(tree.glob("plugin/*.cpp"))]
    (tree / "compile_commands.json").write_text(json.dumps(entries), encoding="utf-8")
    return str(tree)


def escape(text):
    """A text as a table's field writes it (what table.unescape reads back)."""
    return re.sub(r"\\(?=[nt\\])", r"\\\\", text).replace("\n", "\\n").replace("\t", "\\t")


SKIPPED = "SKIPPED"


def gtest_result(*tests):
    """GoogleTest's result file as the check reads it: each test a name (it
    passed), or (name, the text of its first failure or SKIPPED[, seconds])."""
    suites = {}
    for test in tests:
        name, failure, seconds = (test, None, 0.012) if isinstance(test, str) else (tuple(test) + (0.012,))[:3]
        suite, _, short = name.partition(".")
        entry = {"name": short, "status": "RUN", "result": SKIPPED if failure == SKIPPED else "COMPLETED",
                 "time": f"{seconds}s"}
        if failure and failure != SKIPPED:
            entry["failures"] = [{"failure": failure, "type": ""}]
        suites.setdefault(suite, []).append(entry)
    return {"tests": len(tests), "testsuites": [{"name": suite, "testsuite": entries}
                                                for suite, entries in suites.items()]}
