"""Every fact of a kind, in every document a user reads, held against the one
thing that decides it: each test below finds every occurrence of its kind in
README.md's part for users, the two readmes as the archive has them,
CHANGELOG.md and docs/windows-check.md, so that a new sentence of a known kind
is held without anyone listing it. What decides: the shipped DLL's bytes, its
imports and header, the plug-in's sources, CMake's project(), the release in
dist/, the workflows, and this machine's Debian and Wine. (What needs the DLL
running, tests/readme_test.cpp holds under Wine.) A failure names the
document, the statement and the fact."""
import hashlib
import pathlib
import re
import shutil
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
WINDOWS_CHECK = "docs/windows-check.md"
ENGLISH = ("README.md", "readme.txt", "CHANGELOG.md", WINDOWS_CHECK)


def source(path):
    return (REPO / path).read_text(encoding="utf-8")


def readme(name):
    """A readme as the archive has it, version filled in (test_documents.py holds the archive to its source)."""
    return source(f"release/{name}").replace("@" "PROJECT_VERSION@", VERSION)


def documents():
    """Each user document as a user reads it: README.md up to its part for developers."""
    return {"README.md": source("README.md").split("\n# For developers\n")[0],
            "readme.txt": readme("readme_en.txt"), "readme_ja.txt": readme("readme_ja.txt"),
            "CHANGELOG.md": source("CHANGELOG.md"), WINDOWS_CHECK: source(WINDOWS_CHECK)}


def where(text, at):
    """The line a fact stands on, for the failure's message."""
    return text[text.rfind("\n", 0, at) + 1:text.find("\n", at) if "\n" in text[at:] else len(text)].strip()


def flat(text):
    """A statement's words alone: no markup, no line breaks or spaces (a Japanese line breaks anywhere)."""
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    text = re.sub(r"^> ?", "", text, flags=re.M)
    return re.sub(r"\s+", "", text.replace("`", "").replace("**", ""))


def shipped_dll():
    dll = DIST / "Velisto.dll"
    if not dll.is_file():
        pytest.fail(f"{dll} is missing: run ./scripts/test.sh, whose release step makes it")
    return dll


def dll_bytes():
    return shipped_dll().read_bytes()


def dll_image():
    return pefile.PE(str(shipped_dll()))


def plug_in_constant(path, name):
    found = re.search(rf"\b{name}(?:\[\])?\s*=\s*(\"[^\"]*\"|\d+)", source(path))
    assert found, f"{path} no longer defines {name}"
    return found.group(1).strip('"')


# --- Windows' own behaviour: one wording, in docs/windows-check.md, each with the step that checks it.

MARKS = {"English": re.compile(r"Windows' own behaviour\s+\(step\s+(\w+)\s+of\s+\[?docs/windows-check\.md"
                              r"(?:\]\([^)]*\))?\):\s"),
         "Japanese": re.compile(r"Windows の動作（docs/windows-check\.md の手順 (\w+)）:\s")}
LANGUAGE = {"README.md": "English", "readme.txt": "English", "readme_ja.txt": "Japanese"}


def windows_statements():
    """(step, language) -> the statement's words, as the Windows check's steps quote them."""
    statements = {}
    for step, body in re.findall(r"^## (\w+)\. [^\n]*\n(.*?)(?=^## |\Z)", source(WINDOWS_CHECK), re.S | re.M):
        for names, quoted in re.findall(r"^([^\n>]+):\n((?:> [^\n]*\n)+)", body, re.M):
            for name in names.split(" and "):
                statements[(step, LANGUAGE[name.strip()])] = flat(quoted)
    return statements


def paragraph_end(text, at):
    end = text.find("\n\n", at)
    return end if end >= 0 else len(text)


def marked(text, language):
    """Every statement a document marks as Windows' own: (step named, its words up to the paragraph's end)."""
    return [(mark.group(1), flat(text[mark.end():paragraph_end(text, mark.end())]), mark.start())
            for mark in MARKS[language].finditer(text)]


def test_each_windows_statement_is_the_windows_checks_words_and_names_its_step():
    statements = windows_statements()
    assert {step for step, _ in statements} == {"6b", "7"}, "the Windows check quotes no statement, or lost one"
    docs = documents()
    for name, language in LANGUAGE.items():
        found = marked(docs[name], language)
        for step, words, at in found:
            assert (step, language) in statements, f"{name}: «{where(docs[name], at)}» names step {step}, which " \
                                                   f"quotes no statement of Windows' own behaviour"
            assert words.startswith(statements[(step, language)]), \
                f"{name}: the statement of Windows' own behaviour at «{where(docs[name], at)}» is not, word for word," \
                f" the one step {step} of {WINDOWS_CHECK} checks"
        assert sorted(step for step, _, _ in found) == sorted(step for step, lang in statements if lang == language), \
            f"{name} does not give each statement of Windows' own behaviour once"
    # The first screen says how many there are.
    count = re.search(r"(\w+) statements below, each marked \"Windows' own behaviour\"", docs["README.md"])
    words = {1: "one", 2: "two", 3: "three", 4: "four"}
    assert count and count.group(1).lower() == words.get(len(marked(docs["README.md"], "English"))), \
        "README.md's first screen does not count its statements of Windows' own behaviour"


def outside_windows_statements(name, text):
    """The document without its statements of Windows' own behaviour (their step checks those)."""
    if name not in LANGUAGE:
        return re.sub(r"^> [^\n]*\n", "\n", text, flags=re.M) if name == WINDOWS_CHECK else text
    for mark in reversed(list(MARKS[LANGUAGE[name]].finditer(text))):
        text = text[:mark.start()] + text[paragraph_end(text, mark.end()):]
    return text


# --- Texts in 「」: the plug-in's own, whole, or named here as someone else's.

# Texts the documents quote that are not the plug-in's: whose, and what.
OTHERS = {"手を加えずに転送": "Becky!'s command", "送信箱へ保存": "Becky!'s compose command", "ツール": "Becky!'s menu",
          "設定": "Becky!'s plug-in manager's button", "ANSI": "Notepad's encoding", "UTF-8": "Notepad's encoding",
          "UTF-8 with BOM": "Notepad's encoding", "名前を付けて保存": "Notepad's Save As", "Program Files": "Windows' folder"}


def quoted(text):
    """Every outermost 「…」 with where it starts."""
    found, depth, start = [], 0, 0
    for at, char in enumerate(text):
        if char == "「":
            depth, start = depth + 1, at if depth == 0 else start
        elif char == "」" and depth:
            depth -= 1
            if depth == 0:
                found.append((text[start + 1:at], start))
    return found


def headings(name, text):
    if name == "readme_ja.txt":
        return re.findall(r"^■ (.+)$", text, re.M)
    if name == "readme.txt":
        return re.findall(r"(?:\A|\n\n)([^\s-][^\n]*[^.,:;)\n])\n", text)
    return re.findall(r"^#+ (?:\w+\. )?(.+)$", text, re.M)


def a_whole_text_of_the_dll(text):
    dll = dll_bytes()
    encoded = text.encode("cp932")
    if any(dll[at - 1] == 0 for at in (m.start() for m in re.finditer(re.escape(encoded + b"\0"), dll))):
        return True
    encoded = text.encode("utf-16-le")
    for found in re.finditer(re.escape(encoded + b"\0\0"), dll):
        before = int.from_bytes(dll[found.start() - 2:found.start()], "little")
        if found.start() % 2 == 0 and not chr(before).isprintable():
            return True
    return False


def test_every_quoted_text_is_a_whole_text_of_the_dll_or_someone_elses_named_here():
    for name, text in documents().items():
        own = {flat(heading) for heading in headings(name, text)}
        for words, at in quoted(text.replace("<version>", VERSION)):
            words = re.sub(r"\s*\n\s*", "", words)
            assert a_whole_text_of_the_dll(words) or words in OTHERS or flat(words) in own, \
                f"{name}: «{where(text, at)}» quotes 「{words}」, which the DLL does not show or write whole, and " \
                f"which is no heading of {name} nor anyone else's text named in this test"


def translations():
    """What the English documents give as the English of a Japanese text: 「text」 (English) or **text** (English)."""
    pairs = []
    for name in ENGLISH:
        text = documents()[name]
        for found in re.finditer(r"(?:「([^」]*(?:「[^」]*」[^」]*)?)」|\*\*([^*]+)\*\*)\s+\(([^)]+)\)", text):
            japanese = found.group(1) or found.group(2)
            if re.search(r"[\u3040-\u30ff\u4e00-\u9fff]", japanese):
                pairs.append((japanese, " ".join(found.group(3).split()), name, found.start()))
    return pairs


def test_a_japanese_text_has_one_english_and_the_english_readme_quotes_only_those():
    given = {}
    for japanese, english, name, at in translations():
        given.setdefault(japanese, set()).add(english)
        assert given[japanese] == {english}, f"{name}: «{where(documents()[name], at)}» gives 「{japanese}」 as " \
                                             f"\"{english}\"; another document gives {sorted(given[japanese])}"
    english = {words for words, in given.values()}
    text = documents()["readme.txt"]
    for found in re.finditer(r'"([^"]+)"', text):
        words = " ".join(found.group(1).split())
        assert words in english or words in headings("readme.txt", text) or words in OTHERS, \
            f"readme.txt: «{where(text, found.start())}» quotes \"{words}\", which README.md gives as the English of " \
            f"no text, and which is no heading of readme.txt"


# --- File names: the release's, the repository's, the settings file, Windows' own DLLs.

# A name with an extension of letters (an address's domain, after its @, is none), or one of the release's
# names without.
FILE_NAME = re.compile(r"(?<![\w.<>/@-])((?:\.?[\w<>-]+/)*[\w<>-][\w<>.-]*?\.[A-Za-z]{2,4})(?![\w-])"
                       r"|\b(SHA256SUMS|LICENSE)\b")


def known_files():
    with zipfile.ZipFile(ARCHIVE) as archive:
        release = set(archive.namelist()) | {path.name for path in DIST.iterdir()}
    dll, = DIST.glob("*.dll")
    settings = dll.stem + plug_in_constant("plugin/settings.cpp", "kSettingsExtension")
    imported = {entry.dll.decode() for entry in dll_image().DIRECTORY_ENTRY_IMPORT}
    return release, settings, imported


def test_every_file_a_document_names_is_one_the_release_the_repository_or_the_plug_in_has():
    release, settings, imported = known_files()
    for name, text in documents().items():
        text = re.sub(r"https?://\S+", "", text.replace("<version>", VERSION))
        for found in FILE_NAME.finditer(text):
            file = found.group(1) or found.group(2)
            assert file in release or file == settings or file in imported or (REPO / file).is_file(), \
                f"{name}: «{where(text, found.start())}» names {file}, which is no file of the release, of the " \
                f"repository, the plug-in's settings file ({settings}) or a DLL it imports ({sorted(imported)})"


def test_what_the_documents_say_of_the_registry_the_dll_cannot_do():
    functions = [entry.name.decode() for module in dll_image().DIRECTORY_ENTRY_IMPORT for entry in module.imports]
    said = [name for name, text in documents().items() if re.search(r"registry|レジストリ", text)]
    assert said, "no document says any more that Velisto does not use the registry"
    assert not [function for function in functions if function.startswith("Reg")], said


# --- The settings file's keys and sections: the plug-in's own.

def test_every_key_and_section_a_document_names_is_the_plug_ins():
    settings = source("plugin/settings.cpp")
    keys = set(re.findall(r'const char k\w+Key\[\] = "(\w+)";', settings))
    sections = set(re.findall(r'const char k\w+Section\[\] = "(\w+)";', settings))
    assert keys and sections
    for name, text in documents().items():
        for found in re.finditer(r"(?<![\w%])(\w+)=(\S*)", text):
            assert found.group(1) in keys, f"{name}: «{where(text, found.start())}» names a key {found.group(1)}, " \
                                           f"which the plug-in does not read: {sorted(keys)}"
        for found in re.finditer(r"\[(\w+)\](?!\()", re.sub(r"^#[^\n]*", "", text, flags=re.M)):
            assert found.group(1) in sections, f"{name}: «{where(text, found.start())}» names a section " \
                                               f"[{found.group(1)}], which the plug-in does not read: {sorted(sections)}"


# --- Numbers: each of a kind, each kind against what decides it; a number of no known kind fails.

def max_path():
    header = pathlib.Path("/usr/share/mingw-w64/include/minwindef.h").read_text(encoding="utf-8")
    return int(re.search(r"#define MAX_PATH (\d+)", header).group(1))


def this_debian_and_its_wine():
    debian = pathlib.Path("/etc/debian_version").read_text(encoding="ascii").split(".")[0]
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout
    return debian, re.search(r"wine-(\d+)", wine).group(1)


def number_kinds():
    """(pattern, what it must be, given the match and the document): the first kind whose pattern matches a
    number's place decides it."""
    image = dll_image()
    windows = (image.OPTIONAL_HEADER.MajorOperatingSystemVersion, image.OPTIONAL_HEADER.MinorOperatingSystemVersion)
    host = plug_in_constant("host_api/host_api_table.cpp", "kSetStatusVersion").split(".")[0]
    command = plug_in_constant("host_api/host_interface.h", "kDefaultSaveToOutboxCommand")
    debians = set(re.findall(r"container: debian:(\d+)", source(".github/workflows/ci.yml")))
    debian, wine = this_debian_and_its_wine()
    bits = "32" if image.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"] else "64"
    save_key = plug_in_constant("plugin/settings.cpp", "kSaveCommandKey")
    return [
        # A key's value: the save command's default, a switch's 0 or 1.
        (r"(?P<key>\w+)=(?P<n>\d+)",
         lambda m, doc: m["n"] == command if m["key"] == save_key else m["n"] in ("0", "1")),
        # The address's and the settings path's limit: the buffer less its terminator, in bytes of the code page.
        (r"(?P<n>\d+) ?(?P<unit>bytes|characters|chars|バイト|文字)",
         lambda m, doc: m["n"] == str(max_path() - 1) and m["unit"] in ("bytes", "バイト")),
        (r"(?P<n>\d{5})", lambda m, doc: m["n"] == command),
        (r"(?P<n>\d+\.\d+\.\d+)", lambda m, doc: m["n"] == VERSION),
        (r"Windows XP", lambda m, doc: windows == (5, 1)),
        (r"(?P<n>\d+\.\d+) (?:as the lowest|を宣言)", lambda m, doc: m["n"] == "%d.%d" % windows),
        (r"(?P<n>\d+)[- ](?:bit|ビット) (?:DLL|plug-in|program)", lambda m, doc: m["n"] == bits),
        # Windows' editions and versions: only the Windows check's own steps name them outside a statement.
        (r"(?:32|64)[- ](?:bit|ビット)(?: 版)? Windows", lambda m, doc: doc == WINDOWS_CHECK),
        (r"(?:Becky!(?: Internet Mail)?|version|Ver\.) ?(?P<n>\d+)\b(?!\.\d)", lambda m, doc: m["n"] == host),
        (r"Wine \((?P<w1>\d+) on Debian (?P<d1>\d+), (?P<w2>\d+) on Debian (?P<d2>\d+)\)",
         lambda m, doc: {m["d1"], m["d2"]} == debians and dict([(m["d1"], m["w1"]), (m["d2"], m["w2"])])[debian] == wine),
        (r"Debian (?P<n>\d+)", lambda m, doc: m["n"] in debians),
        # Steps of the Windows check and the items of a numbered list.
        (r"(?:step|steps|手順) (?P<n>\d+[a-z]?)", lambda m, doc: m["n"] in windows_check_steps()),
        (r"^## (?P<n>\d+[a-z]?)\. ", lambda m, doc: True),
        (r"^ *(?P<n>\d+)\. ", lambda m, doc: True),
        (r"Windows (?:10|11)(?: and 11| 1903)?", lambda m, doc: doc == WINDOWS_CHECK),
    ]


def windows_check_steps():
    return re.findall(r"^## (\w+)\. ", source(WINDOWS_CHECK), re.M)


def test_every_number_a_document_states_is_of_a_kind_and_what_decides_its_kind_says_it():
    kinds = [(re.compile(pattern, re.M), check) for pattern, check in number_kinds()]
    for name, text in documents().items():
        text = outside_windows_statements(name, re.sub(r"https?://\S+", "", text.replace("<version>", VERSION)))
        claimed = []  # the spans a kind has taken
        for pattern, check in kinds:
            for found in pattern.finditer(text):
                if any(start <= found.start() < end for start, end in claimed):
                    continue
                claimed.append(found.span())
                assert check(found, name), f"{name}: «{where(text, found.start())}» says «{found.group(0)}», which is " \
                                     f"not what decides it: see {pattern.pattern!r} in this test"
        for found in re.finditer(r"(?<![\w.%-])\d+", text):
            assert any(start <= found.start() < end for start, end in claimed), \
                f"{name}: «{where(text, found.start())}» states the number {found.group(0)}, of no kind this test " \
                f"knows: give it one, with what decides it"


def test_each_numbered_list_counts_from_one():
    for name, text in documents().items():
        for block in re.split(r"\n(?! *\d+\. |   )", text):
            numbers = [int(n) for n in re.findall(r"^ *(\d+)\. ", block, re.M)]
            assert numbers == list(range(1, len(numbers) + 1)), f"{name}: a list numbered {numbers}"


# --- Commands a user types: each runs here, in each place a document says, or is Windows' and is checked
# for what it computes.

def commands():
    """(document, command line, where it starts) for every command a document gives a user to type."""
    programs = r"(?:sha256sum|certutil|gh|winver)\b"
    found = []
    for name, text in documents().items():
        for block in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
            for line in filter(str.strip, block.group(2).splitlines() if block.group(1) != "ini" else []):
                found.append((name, line.strip(), block.start()))
        for inline in re.finditer(rf"`({programs}[^`]*)`", text):
            found.append((name, inline.group(1), inline.start()))
        for line in re.finditer(rf"^ {{4}}({programs}.*)$", text, re.M):
            found.append((name, line.group(1), line.start()))
    return found


def listed_sums():
    return dict(reversed(line.split()) for line in (DIST / "SHA256SUMS").read_text(encoding="ascii").splitlines())


def run_in_each_place(command, tmp_path):
    """sha256sum: beside the zip, and in the unpacked archive with SHA256SUMS beside the DLL."""
    unpacked = tmp_path / "unpacked"
    with zipfile.ZipFile(ARCHIVE) as archive:
        archive.extractall(unpacked)
    shutil.copy(DIST / "SHA256SUMS", unpacked)
    for place, checked in ((DIST, set(listed_sums())), (unpacked, {"Velisto.dll"})):
        done = subprocess.run(command, shell=True, cwd=place, capture_output=True, text=True)
        assert done.returncode == 0 and sorted(done.stdout.splitlines()) == sorted(f"{f}: OK" for f in checked), \
            (place, done.stdout, done.stderr)


def attested():
    """The files the release workflow attests, as its subject-path finds them in dist/."""
    workflow = source(".github/workflows/release.yml")
    found = re.search(r"uses: actions/attest-build-provenance@[0-9a-f]{40}.*\n\s+with:\n\s+subject-path: (\S+)",
                      workflow)
    assert found, "release.yml no longer attests the release's files"
    return {path.name for path in REPO.glob(found.group(1))}


def test_every_command_a_document_gives_runs_here_or_computes_what_it_says(tmp_path):
    release = set(listed_sums())
    seen = set()
    for name, line, at in commands():
        words = line.replace("<version>", VERSION).split()
        seen.add(words[0])
        if words[0] == "sha256sum":
            assert words[1:] == ["-c", "--ignore-missing", "SHA256SUMS"], (name, line)
            run_in_each_place(" ".join(words), tmp_path)
        elif words[0] == "certutil":
            # Windows' own tool: -hashfile FILE SHA256 prints FILE's SHA-256, which SHA256SUMS must list.
            assert words[1] == "-hashfile" and words[3:] == ["SHA256"] and words[2] in release, (name, line)
            assert hashlib.sha256((DIST / words[2]).read_bytes()).hexdigest() == listed_sums()[words[2]]
        elif words[:3] == ["gh", "attestation", "verify"]:
            assert words[3] in attested() and words[4:] == ["--repo", "<owner>/<repository>"], (name, line)
        else:
            # (`gh` alone names the program.)
            assert words in (["gh", "auth", "login"], ["winver"], ["gh"]), f"{name}: «{where(documents()[name], at)}» " \
                                                                    f"gives a command this test does not know: {line}"
    assert {"sha256sum", "certutil", "gh"} <= seen


def test_every_file_of_the_release_is_attested_by_the_workflow_the_readme_names():
    readme = documents()["README.md"]
    named = re.search(r"naming the workflow \(`([^`]+)`\)", readme).group(1)
    assert named == ".github/workflows/release.yml" and (REPO / named).is_file()
    assert "Each file of a release also has GitHub's build provenance attestation" in readme
    assert attested() == {path.name for path in DIST.iterdir()}


# --- Folders: spelt as Windows and Becky! spell them, wherever a document names one.

FOLDERS = re.compile(r"(?i)(?<![\w-])(plug ?ins|virtual ?store|program ?files(?: \(x86\))?|%?local ?app ?data%?)(?![\w-])")
SPELT = {"PlugIns", "VirtualStore", "Program Files", "Program Files (x86)", "%LOCALAPPDATA%"}


def test_every_folder_a_document_names_is_spelt_as_windows_and_becky_spell_it():
    for name, text in documents().items():
        for found in FOLDERS.finditer(text):
            assert found.group(1) in SPELT, f"{name}: «{where(text, found.start())}» spells a folder " \
                                            f"{found.group(1)!r}: {sorted(SPELT)}"
