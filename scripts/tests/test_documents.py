"""What README.md and the release's readmes say of the release, read from the
documents and held against the release as the test command made it (dist/):
the archive's files, their encodings, line ends and version, the files beside
it and what SHA256SUMS lists, the command that checks them, what the DLL
needs to run. (What they say of
the plug-in itself, tests/readme_test.cpp holds against the DLL.) A document
that drifts fails here, named with the fact."""
import pathlib
import re
import subprocess
import zipfile

import pefile
import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(120, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
DIST = REPO / "dist"
VERSION = re.search(r"^project\(Velisto VERSION ([0-9.]+) ", (REPO / "CMakeLists.txt").read_text(encoding="utf-8"),
                    re.M).group(1)
ARCHIVE = DIST / f"Velisto-{VERSION}.zip"
# Each document as a user reads it: README.md, and each readme as the archive has it.
README_MD = (REPO / "README.md").read_text(encoding="utf-8")


def archived(name):
    if not ARCHIVE.is_file():
        pytest.fail(f"{ARCHIVE} is missing: run ./scripts/test.sh, whose release step makes it")
    with zipfile.ZipFile(ARCHIVE) as archive:
        return archive.read(name)


def readme(name):
    data = archived(name)
    return data.decode("cp932") if name == "readme_ja.txt" else data.decode("utf-8-sig")


def stated(document, name, before, after):
    """What a document says between two texts: a fact it no longer states fails, named."""
    found = re.search(re.escape(before) + "(.*?)" + re.escape(after), document, re.S)
    assert found, f"{name} no longer says {before!r}…{after!r}"
    return found.group(1)


def test_the_archive_holds_the_files_readme_md_names_and_the_files_beside_it_are_the_ones_it_names():
    sentence = stated(README_MD, "README.md", "A release is `Velisto-<version>.zip` (", "listing all three")
    inside, beside = sentence.split("),", 1)
    if not ARCHIVE.is_file():
        pytest.fail(f"{ARCHIVE} is missing: run ./scripts/test.sh, whose release step makes it")
    with zipfile.ZipFile(ARCHIVE) as archive:
        assert re.findall(r"`([^`]+)`", inside) == archive.namelist()
    assert sorted(re.findall(r"`([^`]+)`", beside) + [ARCHIVE.name]) == sorted(path.name for path in DIST.iterdir())
    # SHA256SUMS lists "all three": the archive, the DLL and its map.
    listed = [line.split()[1] for line in (DIST / "SHA256SUMS").read_text(encoding="ascii").splitlines()]
    assert sorted(listed) == sorted([ARCHIVE.name, "Velisto.dll", "Velisto.map"])


def test_readme_mds_command_checks_the_release():
    command = stated(README_MD, "README.md", "and compare:\n\n```sh\n", "\n```")
    done = subprocess.run(command, shell=True, cwd=DIST, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(done.stdout.splitlines()) == sorted(f"{name}: OK" for name in (ARCHIVE.name, "Velisto.dll",
                                                                                  "Velisto.map"))


@pytest.mark.parametrize("name, encoding, mark", [("readme_ja.txt", "Shift_JIS", b""),
                                                  ("readme.txt", "UTF-8", b"\xef\xbb\xbf")])
def test_each_readme_is_in_its_encoding_with_windows_line_ends_and_the_version_filled_in(name, encoding, mark):
    # README.md says which is which: the Japanese one in Shift_JIS.
    assert "`readme_ja.txt` in Shift_JIS" in README_MD
    data = archived(name)
    assert data.startswith(mark) and not data[len(mark):].startswith(b"\xef\xbb\xbf")
    text = data[len(mark):].decode("cp932" if encoding == "Shift_JIS" else "utf-8")
    assert text.count("\n") > 50 and text.count("\n") == text.count("\r\n") and "\r\r" not in text
    # The version filled in, and nothing else changed on the way.
    source = (REPO / "release" / ("readme_ja.txt" if name == "readme_ja.txt" else "readme_en.txt"))
    assert text.replace("\r\n", "\n") == source.read_text(encoding="utf-8").replace("@" "PROJECT_VERSION@", VERSION)


def requirement_parts():
    return [("README.md", stated(README_MD, "README.md", "Velisto needs ", "\n\n")),
            ("readme.txt", stated(readme("readme.txt"), "readme.txt", "Requirements\r\n", "\r\n\r\n")),
            ("readme_ja.txt", stated(readme("readme_ja.txt"), "readme_ja.txt", "■ 動作環境\r\n", "\r\n\r\n"))]


def test_what_each_document_says_the_dll_needs_is_what_the_shipped_dll_declares():
    image = pefile.PE(str(DIST / "Velisto.dll"))
    imported = sorted(entry.dll.decode() for entry in image.DIRECTORY_ENTRY_IMPORT)
    version = (image.OPTIONAL_HEADER.MajorOperatingSystemVersion, image.OPTIONAL_HEADER.MinorOperatingSystemVersion)
    assert image.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
    for name, part in requirement_parts():
        part = " ".join(part.split())
        assert sorted(set(re.findall(r"\b\w+\.dll\b", part))) == imported, f"{name}: {part}"
        # Windows XP is Windows 5.1, the oldest the DLL declares.
        assert "Windows XP" in part and version == (5, 1), f"{name}: {part}"
        assert "5.1" in part or name == "README.md", f"{name}: {part}"
    assert "32-bit DLL" in requirement_parts()[0][1]

