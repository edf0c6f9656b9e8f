"""How Wine runs our programs is written once, in scripts/wine.env: the
scripts (wine-env.sh), ctest (tests/CMakeLists.txt) and the fault check each
run them with its settings, and as root under its command, whatever the
environment they were started from."""
import json
import os
import pathlib
import subprocess
import sys

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(120, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "faultcheck"))
from faultcheck import project  # noqa: E402

WINE = project.load(str(REPO)).wine
SETTINGS = [f"{name}={value}" for name, value in WINE.environment]
# What the caller's environment says otherwise, which none of them may keep.
ELSEWISE = {"LANG": "ja_JP.eucJP", "LC_ALL": "de_DE.UTF-8", "WINEDEBUG": "+relay", "WINEARCH": "win64"}


def test_the_file_sets_a_utf8_locale_wine_quiet_and_32_bit_and_roots_command():
    assert SETTINGS == ["LANG=C.UTF-8", "LC_ALL=C.UTF-8", "WINEDEBUG=-all", "WINEARCH=win32"]
    assert WINE.as_root == ("setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override")


def test_the_scripts_run_wines_commands_with_its_settings_and_as_root_under_its_command():
    said = subprocess.run(["bash", "-c", 'source "$1/scripts/wine-env.sh" && printf "%s\\n" "${in_wine_environment[@]}"'
                           ' && echo --- && env', "_", str(REPO)], capture_output=True, text=True, check=True,
                          env={**os.environ, **ELSEWISE}).stdout
    command, exported = said.split("---\n")
    as_root = list(WINE.as_root) if os.geteuid() == 0 else []
    assert command.splitlines() == as_root + ["env"] + SETTINGS
    # Wine's own settings reach every Wine command; the locale stays the user's for the rest.
    exported = exported.splitlines()
    assert "WINEDEBUG=-all" in exported and "WINEARCH=win32" in exported and "LANG=ja_JP.eucJP" in exported


def test_every_ctest_test_runs_with_its_settings_and_the_prefix():
    build = REPO / "build" / "mingw"
    if not (build / "CTestTestfile.cmake").is_file():
        pytest.fail(f"{build} is not configured: run ./scripts/test.sh")
    listed = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                                       check=True).stdout)
    environments = {test["name"]: next(p["value"] for p in test["properties"] if p["name"] == "ENVIRONMENT")
                    for test in listed["tests"]}
    assert environments and all(environment == SETTINGS + [f"WINEPREFIX={REPO / 'work' / 'wineprefix'}"]
                                for environment in environments.values())


def test_the_fault_checks_runs_take_its_settings_over_the_callers(monkeypatch):
    for name, value in ELSEWISE.items():
        monkeypatch.setenv(name, value)
    environment = WINE.environment_for("/w/prefix-1")
    assert [f"{name}={environment[name]}" for name, _ in WINE.environment] == SETTINGS
    assert environment["WINEPREFIX"] == "/w/prefix-1"
