"""The workflows' promises, read from the files themselves: the Linux jobs run
the README's two commands as the README writes them, in bare Debian 12 and 13
containers as their root user; every action is pinned by its full commit with
its version beside it; no job has more permissions than it needs, and write
permissions only where the release needs them; no expression is expanded in a
run line; a job waits for another only where an artifact flows between them;
the Windows proof leaves out the image tests by one filter, which names tests
that exist; the release's notes are its tag's message without a signature, it
is published only once its files are attested, a run again leaves one release
of its tag, and every run line runs as GitHub runs it.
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


# A stand-in gh, as far as the publish job asks it: the API's documents from
# $GH_STATE (a path's answer, and the repository's releases, which release
# create, DELETE and PATCH change), --jq applied by the real jq as gh applies
# gojq (strings raw), a missing path answered as gh answers HTTP 404; each call
# recorded in $GH_CALLS.
STAND_IN_GH = """import json, os, subprocess, sys
arguments = sys.argv[1:]
with open(os.environ["GH_CALLS"], "a", encoding="utf-8") as calls:
    calls.write(json.dumps(arguments) + "\\n")
with open(os.environ["GH_STATE"], encoding="utf-8") as state_file:
    state = json.load(state_file)
releases = state["releases"]
def option(name, default=None):
    return arguments[arguments.index(name) + 1] if name in arguments else default
def save():
    with open(os.environ["GH_STATE"], "w", encoding="utf-8") as state_file:
        json.dump(state, state_file)
if arguments[:2] == ["release", "create"]:
    tag = arguments[2]
    releases.append({"id": max([r["id"] for r in releases], default=100) + 1, "tag_name": tag,
                     "draft": "--draft" in arguments, "html_url": "https://github.com/" + tag})
    save()
    sys.exit(0)
assert arguments[0] == "api", arguments
method = option("-X", "GET")
path = next(a for a in arguments[1:] if a.startswith("repos/"))
repository = "repos/" + os.environ["GH_REPO"] + "/releases"
if path == repository and method == "GET":
    document = releases
elif path.startswith(repository + "/") and method in ("DELETE", "PATCH"):
    found = [r for r in releases if str(r["id"]) == path.rsplit("/", 1)[1]]
    if not found:
        sys.exit("gh: Not Found (HTTP 404)")
    if method == "DELETE":
        releases.remove(found[0])
        document = None
    else:
        assert option("-F") == "draft=false", arguments
        found[0]["draft"] = False
        document = found[0]
    save()
elif method == "GET" and path in state["api"]:
    document = state["api"][path]
else:
    sys.exit("gh: Not Found (HTTP 404)")
if document is not None and option("--jq"):
    done = subprocess.run(["jq", "-r", option("--jq")], input=json.dumps(document), capture_output=True, text=True)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    sys.exit(done.returncode)
if document is not None:
    print(json.dumps(document))
"""

# How GitHub runs a step's run lines, by its shell (the step's, else the
# job's defaults, else the workflow's): its documentation's table, for the
# shells these workflows use. A step without one runs as bash -e.
SHELLS = {None: ["bash", "-e"], "bash": ["bash", "--noprofile", "--norc", "-eo", "pipefail"]}


def shell_of(document, job, step):
    shell = step.get("shell") or job.get("defaults", {}).get("run", {}).get("shell") or \
        document.get("defaults", {}).get("run", {}).get("shell")
    assert shell in SHELLS, f"a shell the tests do not know how GitHub runs: {shell}"
    return SHELLS[shell]


def test_every_run_line_of_the_publish_job_fails_its_step_when_a_piped_command_fails():
    document = workflow("release.yml")
    job = document["jobs"]["publish"]
    assert all(shell_of(document, job, step) == SHELLS["bash"] for step in job["steps"] if "run" in step)


def publish(tmp_path, api, releases=()):
    """The publish job's steps in order, each run as GitHub runs it (its script
    in a file, under its shell): the order, what gh was asked, the last step's
    status, and the releases at the end."""
    document = workflow("release.yml")
    job = document["jobs"]["publish"]
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "gh").write_text(f"#!{sys.executable}\n{STAND_IN_GH}", encoding="utf-8")
    (tmp_path / "bin" / "gh").chmod(0o755)
    state = tmp_path / "state.json"
    state.write_text(json.dumps({"api": api, "releases": list(releases)}), encoding="utf-8")
    (tmp_path / "dist").mkdir()
    for name in DIST:
        (tmp_path / "dist" / name).write_bytes(b"")
    env = {**os.environ, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}", "GH_STATE": str(state),
           "GH_CALLS": str(tmp_path / "calls"), "GH_REPO": "owner/velisto", "TAG": "v1.0", "GH_TOKEN": "token"}
    assert set(job["env"]) == {"GH_TOKEN", "GH_REPO", "TAG"}
    done, order = None, []
    for number, step in enumerate(job["steps"]):
        order.append(step.get("uses", "run").split("@")[0])
        if "run" in step:
            script = tmp_path / f"step-{number}.sh"
            script.write_text(step["run"], encoding="utf-8")
            done = subprocess.run([*shell_of(document, job, step), str(script)], cwd=tmp_path, env=env,
                                  capture_output=True, text=True)
            if done.returncode:
                break
            order.append("gh release " + " ".join(asked[2] for asked in calls_of(tmp_path) if asked[0] == "release"))
    return order, calls_of(tmp_path), done, json.loads(state.read_text(encoding="utf-8"))["releases"]


def calls_of(tmp_path):
    calls = tmp_path / "calls"
    return [json.loads(line) for line in calls.read_text(encoding="utf-8").splitlines()] if calls.exists() else []


TAG_REF = "repos/owner/velisto/git/ref/tags/v1.0"
TAG_OBJECT = "repos/owner/velisto/git/tags/1234abcd"
DIST = ["SHA256SUMS", "Velisto-1.0.zip", "Velisto.dll", "Velisto.map"]
ANNOTATED = {"object": {"type": "tag", "sha": "1234abcd"}}
PGP = "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n=abcd\n-----END PGP SIGNATURE-----\n"
SSH = "-----BEGIN SSH SIGNATURE-----\nU1NIU0lHAAAAAQ\n-----END SSH SIGNATURE-----\n"


def tag(message, signature=None):
    """The tag object as GitHub's API gives it: a signed tag's message ends with its signature."""
    verification = {"verified": signature is not None, "reason": "valid" if signature else "unsigned",
                    "signature": signature, "payload": None}
    return {"sha": "1234abcd", "tag": "v1.0", "message": message + (signature or ""), "verification": verification}


@pytest.mark.parametrize("message, signature, notes", [
    ("Velisto 1.0\n\nThe first release.", None, "Velisto 1.0\n\nThe first release.\n"),
    ("Velisto 1.0\n\nThe first release.\n", None, "Velisto 1.0\n\nThe first release.\n"),
    ("Velisto 1.0\n\nThe first release.\n", PGP, "Velisto 1.0\n\nThe first release.\n"),
    ("Velisto 1.0\n\nThe first release.\n", SSH, "Velisto 1.0\n\nThe first release.\n"),
])
def test_the_release_is_a_draft_with_the_tags_message_until_its_files_are_attested(tmp_path, message, signature,
                                                                                    notes):
    order, calls, done, releases = publish(tmp_path, {TAG_REF: ANNOTATED, TAG_OBJECT: tag(message, signature)})
    assert done.returncode == 0, done.stderr
    created = [call for call in calls if call[:2] == ["release", "create"]]
    assert created == [["release", "create", "v1.0", *(f"dist/{name}" for name in DIST), "--draft", "--verify-tag",
                        "--title", "Velisto v1.0", "--notes-file", "release-notes.md"]]
    assert (tmp_path / "release-notes.md").read_text(encoding="utf-8") == notes
    # Created before the attestation, published after it.
    assert order == ["actions/download-artifact", "run", "gh release v1.0", "actions/attest-build-provenance",
                     "run", "gh release v1.0"]
    assert [(r["tag_name"], r["draft"]) for r in releases] == [("v1.0", False)]
    assert calls[-1][:3] == ["api", "-X", "PATCH"]


OTHER_DRAFT = {"id": 7, "tag_name": "v0.9", "draft": True, "html_url": "u"}


@pytest.mark.parametrize("before", [
    [],
    [{"id": 5, "tag_name": "v1.0", "draft": True, "html_url": "u"}],
    [{"id": 5, "tag_name": "v1.0", "draft": True, "html_url": "u"}, OTHER_DRAFT,
     {"id": 9, "tag_name": "v1.0", "draft": True, "html_url": "u"}],
])
def test_a_run_again_replaces_the_drafts_of_its_tag_and_publishes_one_release(tmp_path, before):
    _, _, done, releases = publish(tmp_path, {TAG_REF: ANNOTATED, TAG_OBJECT: tag("Velisto 1.0")}, before)
    assert done.returncode == 0, done.stderr
    mine = [r for r in releases if r["tag_name"] == "v1.0"]
    assert len(mine) == 1 and not mine[0]["draft"] and mine[0]["id"] not in (5, 9)
    assert [r for r in releases if r["tag_name"] != "v1.0"] == [r for r in before if r["tag_name"] != "v1.0"]


@pytest.mark.parametrize("api, before, says", [
    ({TAG_REF: {"object": {"type": "commit", "sha": "1234abcd"}}}, [], "v1.0 is not an annotated tag"),
    ({TAG_REF: ANNOTATED, TAG_OBJECT: tag("")}, [], "the tag v1.0 has an empty message"),
    ({TAG_REF: ANNOTATED, TAG_OBJECT: tag("", PGP)}, [], "the tag v1.0 has an empty message"),
    ({}, [], "HTTP 404"),
    ({TAG_REF: ANNOTATED, TAG_OBJECT: tag("Velisto 1.0")}, [{"id": 5, "tag_name": "v1.0", "draft": False,
                                                            "html_url": "u"}], "v1.0 already has a published release"),
])
def test_a_tag_without_a_message_or_already_released_makes_no_release_and_says_why(tmp_path, api, before, says):
    order, calls, done, releases = publish(tmp_path, api, before)
    assert done.returncode != 0 and says in done.stdout + done.stderr
    assert order == ["actions/download-artifact", "run"]
    assert not [call for call in calls if call[0] == "release" or "-X" in call]
    assert releases == before


def test_the_release_is_not_published_unless_its_tag_has_one_draft(tmp_path):
    # Between the two steps another run made a second draft of the tag: neither is published.
    order, _, done, releases = publish(tmp_path, {TAG_REF: ANNOTATED, TAG_OBJECT: tag("Velisto 1.0")})
    assert done.returncode == 0
    state = tmp_path / "state.json"
    job = workflow("release.yml")["jobs"]["publish"]
    document = json.loads(state.read_text(encoding="utf-8"))
    document["releases"] = [{"id": 5, "tag_name": "v1.0", "draft": True, "html_url": "u"},
                            {"id": 6, "tag_name": "v1.0", "draft": True, "html_url": "u"}]
    state.write_text(json.dumps(document), encoding="utf-8")
    script = tmp_path / "last.sh"
    script.write_text(job["steps"][-1]["run"], encoding="utf-8")
    env = {**os.environ, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}", "GH_STATE": str(state),
           "GH_CALLS": str(tmp_path / "calls"), "GH_REPO": "owner/velisto", "TAG": "v1.0", "GH_TOKEN": "token"}
    done = subprocess.run([*SHELLS["bash"], str(script)], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode != 0 and "v1.0 has 2 draft releases" in done.stdout
    assert all(r["draft"] for r in json.loads(state.read_text(encoding="utf-8"))["releases"])
