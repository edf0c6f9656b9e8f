"""The workflows' promises, read from the files themselves: the Linux jobs run
the README's two commands as the README writes them, in bare Debian 12 and 13
containers as their root user; every action is pinned by its full commit with
its version beside it; no job has more permissions than it needs, and write
permissions only where the release needs them; no expression is expanded in a
run line; a job waits for another only where an artifact flows between them;
the Windows proof leaves out the image tests by one filter, which names tests
that exist; the release's notes are its tag's message, and it is published
only once its files are attested.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)
import yaml

# No test may wait for ever: past its limit it fails, named.
pytestmark = pytest.mark.timeout(120, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
WORKFLOWS = REPO / ".github" / "workflows"


def workflow(name):
    return yaml.safe_load((WORKFLOWS / name).read_text(encoding="utf-8"))


def readme_command(after):
    """The command of the README's sh block that follows the line `after`."""
    text = (REPO / "README.md").read_text(encoding="utf-8")
    found = re.search(re.escape(after) + r".*?```sh\n(.*?)\n```", text, re.S)
    assert found, f"the README has no command after {after!r}"
    return found.group(1).strip()


def runs(job):
    return [step["run"].strip() for step in job["steps"] if "run" in step]


def steps_after_checkout(job):
    names = [step.get("uses", "") for step in job["steps"]]
    at = next(i for i, uses in enumerate(names) if uses.startswith("actions/checkout@"))
    return job["steps"][at + 1:]


DEMO = readme_command("Run the demo")
TESTS = readme_command("Run the tests:")


def test_the_linters_wrapper_names_each_finding_and_fails_on_one(tmp_path):
    npm = REPO / "work" / "npm" / "lint" / "node_modules"
    if not npm.is_dir():
        pytest.fail(f"{npm} is missing: scripts/setup.sh installs it")
    wrapper = [shutil.which("node") or "node", str(REPO / "scripts" / "lint" / "actionlint.cjs"), str(npm)]
    clean, broken = tmp_path / "clean.yml", tmp_path / "broken.yml"
    clean.write_text("on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo a\n")
    broken.write_text(clean.read_text().replace("runs-on:", "runs-off:"))
    assert subprocess.run(wrapper + [str(clean), "ci.yml"], capture_output=True, text=True).returncode == 0
    done = subprocess.run(wrapper + [str(broken), "ci.yml"], capture_output=True, text=True)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "ci.yml:4:5: unexpected key \"runs-off\"" in done.stdout and done.stdout.endswith("[syntax-check]\n")


@pytest.mark.parametrize("job, image", [("bookworm", "debian:12"), ("trixie", "debian:13")])
def test_each_linux_job_runs_the_readmes_two_commands_in_a_bare_debian_as_root(job, image):
    ci = workflow("ci.yml")["jobs"][job]
    assert ci["container"] == image
    # As the container's root user: no other user, no options that change it.
    assert "options" not in ci
    after = [step["run"].strip() for step in steps_after_checkout(ci) if "run" in step]
    assert after == [DEMO, TESTS]
    assert (DEMO, TESTS) == ("./scripts/demo.sh", "./scripts/test.sh")


def test_the_release_is_built_by_the_test_command_from_the_tagged_commit_in_debian_12():
    release = workflow("release.yml")
    assert release[True]["push"]["tags"] == ["v*"]  # PyYAML reads the key `on` as True
    build = release["jobs"]["build"]
    assert build["container"] == "debian:12"
    checkout = next(step for step in build["steps"] if step.get("uses", "").startswith("actions/checkout@"))
    assert "ref" not in checkout.get("with", {}), "a tag's push checks out the tagged commit itself"
    assert [step["run"].strip() for step in steps_after_checkout(build) if "run" in step] == [TESTS]


def all_workflows():
    return sorted(path.name for path in WORKFLOWS.glob("*.yml"))


@pytest.mark.parametrize("name", all_workflows())
def test_every_action_is_pinned_by_its_full_commit_with_its_version_beside_it(name):
    lines = (WORKFLOWS / name).read_text(encoding="utf-8").splitlines()
    uses = [line for line in lines if re.match(r"^\s*(- )?uses:", line)]
    assert uses
    for line in uses:
        target = line.split("uses:", 1)[1].split("#", 1)[0].strip()
        if target.startswith("./"):
            continue
        assert re.fullmatch(r"[\w.-]+/[\w.-]+@[0-9a-f]{40}", target), line
        assert re.search(r"#\s*v\d+(\.\d+)*\s*$", line), f"no version beside the commit: {line}"


def jobs_of(name):
    return workflow(name)["jobs"].items()


@pytest.mark.parametrize("name", all_workflows())
def test_no_job_has_more_permissions_than_it_needs(name):
    whole = workflow(name)
    assert whole["permissions"] in ({"contents": "read"}, {}), "the workflow's own permissions are read-only or none"
    for job_name, job in jobs_of(name):
        granted = job.get("permissions", whole["permissions"])
        writes = {scope for scope, level in granted.items() if level == "write"}
        if (name, job_name) == ("release.yml", "publish"):
            assert granted == {"contents": "write", "id-token": "write", "attestations": "write"}
        else:
            assert writes == set(), f"{job_name} may write {writes}"


@pytest.mark.parametrize("name", all_workflows())
def test_no_expression_is_expanded_in_a_run_line(name):
    for job_name, job in jobs_of(name):
        for step in job.get("steps", []):
            assert "${{" not in step.get("run", ""), f"{job_name}: {step['run']}"


def uploads(job):
    return {step["with"]["name"] for step in job.get("steps", []) if "upload-artifact@" in step.get("uses", "")}


def downloads(job):
    return {step["with"]["name"] for step in job.get("steps", []) if "download-artifact@" in step.get("uses", "")}


def called_downloads(job):
    """What a job downloads, or, for a call of a workflow, what that workflow's jobs download."""
    if job.get("uses", "").startswith("./.github/workflows/"):
        called = workflow(pathlib.Path(job["uses"]).name)
        return set().union(*(downloads(each) for each in called["jobs"].values()))
    return downloads(job)


@pytest.mark.parametrize("name", all_workflows())
def test_a_job_waits_for_another_only_for_an_artifact_it_uploads(name):
    jobs = dict(jobs_of(name))
    for job_name, job in jobs.items():
        needs = job.get("needs", [])
        for needed in [needs] if isinstance(needs, str) else needs:
            flowing = uploads(jobs[needed]) & called_downloads(job)
            assert flowing, f"{job_name} waits for {needed}, which hands it no artifact"
        # Within a workflow, every download comes from a job it waits for or, for
        # a called workflow, from the caller's jobs.
        if workflow(name).get(True, {}) != {"workflow_call": None}:
            for artifact in downloads(job):
                assert any(artifact in uploads(jobs[n]) for n in ([needs] if isinstance(needs, str) else needs)), \
                    f"{job_name} downloads {artifact} from no job it waits for"


def test_the_windows_proof_runs_the_uploaded_files_and_leaves_out_the_image_tests_by_one_filter():
    windows = workflow("windows.yml")
    assert windows[True] == {"workflow_call": None}
    filter_text = windows["env"]["IMAGE_TESTS"]
    suite = filter_text.split(".")[0]
    # The filter names tests that exist, and those are the image tests.
    sources = {path.name: path.read_text(encoding="utf-8") for path in (REPO / "tests").glob("*.cpp")}
    holding = sorted(name for name, text in sources.items() if re.search(rf"\bTEST\({suite},", text))
    assert holding == ["image_test.cpp"] and filter_text == f"{suite}.*"
    text = (WORKFLOWS / "windows.yml").read_text(encoding="utf-8")
    assert text.count("PlugInImage") == 1, "the filter is named once"
    shipped = windows["jobs"]["shipped"]
    assert downloads(shipped) == {"velisto-release", "velisto-tests"}
    assert any("SHA256SUMS" in step.get("run", "") for step in shipped["steps"])
    ci = workflow("ci.yml")["jobs"]
    assert uploads(ci["bookworm"]) == {"velisto-release", "velisto-tests"}
    paths = {step["with"]["name"]: step["with"]["path"] for step in ci["bookworm"]["steps"]
             if "upload-artifact@" in step.get("uses", "")}
    assert paths == {"velisto-release": "dist/", "velisto-tests": "work/artifact/velisto-tests/"}
    for job in windows["jobs"].values():
        assert "msys2" not in yaml.safe_dump(job).lower()


# A stand-in gh: the API's answers (after --jq) from $GH_ANSWERS, each call recorded in $GH_CALLS.
STAND_IN_GH = """import json, os, sys
arguments = sys.argv[1:]
with open(os.environ["GH_CALLS"], "a", encoding="utf-8") as calls:
    calls.write(json.dumps(arguments) + "\\n")
if arguments[0] == "api":
    answers = json.load(open(os.environ["GH_ANSWERS"], encoding="utf-8"))
    if arguments[1] not in answers:
        sys.exit("gh: HTTP 404: Not Found")
    print(answers[arguments[1]])
"""


def publish(tmp_path, answers):
    """The publish job's steps in order, the runs in bash as GitHub runs them: what gh was asked, and the status."""
    job = workflow("release.yml")["jobs"]["publish"]
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "gh").write_text(f"#!{sys.executable}\n{STAND_IN_GH}", encoding="utf-8")
    (tmp_path / "bin" / "gh").chmod(0o755)
    (tmp_path / "answers.json").write_text(json.dumps(answers), encoding="utf-8")
    (tmp_path / "dist").mkdir()
    for name in DIST:
        (tmp_path / "dist" / name).write_bytes(b"")
    env = {**os.environ, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}", "GH_ANSWERS": str(tmp_path / "answers.json"),
           "GH_CALLS": str(tmp_path / "calls"), "GH_REPO": "owner/velisto", "TAG": "v1.0", "GH_TOKEN": "token"}
    assert set(job["env"]) == {"GH_TOKEN", "GH_REPO", "TAG"}
    done, order = None, []
    for step in job["steps"]:
        order.append(step.get("uses", "run").split("@")[0])
        if "run" in step:
            done = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", step["run"]], cwd=tmp_path,
                                  env=env, capture_output=True, text=True)
            if done.returncode:
                break
            order.append("gh release " + " ".join(asked[2] for asked in calls_of(tmp_path) if asked[0] == "release"))
    return order, calls_of(tmp_path), done


def calls_of(tmp_path):
    calls = tmp_path / "calls"
    return [json.loads(line) for line in calls.read_text(encoding="utf-8").splitlines()] if calls.exists() else []


TAG_REF = "repos/owner/velisto/git/ref/tags/v1.0"
DIST = ["SHA256SUMS", "Velisto-1.0.zip", "Velisto.dll", "Velisto.map"]


def test_the_release_is_a_draft_with_the_tags_message_until_its_files_are_attested(tmp_path):
    order, calls, done = publish(tmp_path, {TAG_REF: "tag 1234abcd", "repos/owner/velisto/git/tags/1234abcd":
                                            "Velisto 1.0\n\nThe first release."})
    assert done.returncode == 0, done.stderr
    created = [call for call in calls if call[:2] == ["release", "create"]]
    assert created == [["release", "create", "v1.0", *(f"dist/{name}" for name in DIST), "--draft", "--verify-tag",
                        "--title", "Velisto v1.0", "--notes-file", "release-notes.md"]]
    assert (tmp_path / "release-notes.md").read_text(encoding="utf-8") == "Velisto 1.0\n\nThe first release.\n"
    # Created before the attestation, published after it, and by the tag's name.
    assert order == ["actions/download-artifact", "run", "gh release v1.0", "actions/attest-build-provenance",
                     "run", "gh release v1.0 v1.0"]
    assert calls[-1] == ["release", "edit", "v1.0", "--draft=false"]


@pytest.mark.parametrize("answers, says", [
    ({TAG_REF: "commit 1234abcd"}, "v1.0 is not an annotated tag"),
    ({TAG_REF: "tag 1234abcd", "repos/owner/velisto/git/tags/1234abcd": ""}, "the tag v1.0 has an empty message"),
    ({}, "HTTP 404"),
])
def test_a_tag_without_a_message_makes_no_release_and_says_why(tmp_path, answers, says):
    order, calls, done = publish(tmp_path, answers)
    assert done.returncode != 0 and says in done.stdout + done.stderr
    assert order == ["actions/download-artifact", "run"]
    assert not [call for call in calls if call[0] == "release"]
