"""Operator mutants of the plug-in's code, made on every run from libclang's
cursors and tokens over one preset's compile commands, in every function with
a body in the configured sources (the README's "The tables" says which
operators, and what is never mutated). A mutant's id is made from its file,
its operator, the text of its line and its occurrence among that operator's
mutants on lines of that text: it survives lines moving."""
import glob
import hashlib
import os
from collections import Counter
from pathlib import Path

from clang import cindex

from .faults import Fault, ParseError

K = cindex.CursorKind
T = cindex.TypeKind
RELATIONAL = {
    "<": [("cxx_lt_to_le", "<="), ("cxx_lt_to_ge", ">=")],
    "<=": [("cxx_le_to_lt", "<"), ("cxx_le_to_gt", ">")],
    ">": [("cxx_gt_to_ge", ">="), ("cxx_gt_to_le", "<=")],
    ">=": [("cxx_ge_to_gt", ">"), ("cxx_ge_to_lt", "<")],
    "==": [("cxx_eq_to_ne", "!=")],
    "!=": [("cxx_ne_to_eq", "==")],
}
BINARY = {
    "+": [("cxx_add_to_sub", "-")], "-": [("cxx_sub_to_add", "+")],
    "*": [("cxx_mul_to_div", "/")], "/": [("cxx_div_to_mul", "*")],
    "+=": [("cxx_add_assign_to_sub_assign", "-=")], "-=": [("cxx_sub_assign_to_add_assign", "+=")],
    "&&": [("cxx_logical_and_to_or", "||")], "||": [("cxx_logical_or_to_and", "&&")],
    **RELATIONAL,
}
UNARY = {("++", "prefix"): [("cxx_pre_inc_to_pre_dec", "--")], ("++", "postfix"): [("cxx_post_inc_to_post_dec", "--")],
         ("--", "prefix"): [("cxx_pre_dec_to_pre_inc", "++")], ("--", "postfix"): [("cxx_post_dec_to_post_inc", "++")],
         ("!", "prefix"): [("cxx_remove_negation", "")]}
ORDER = {"<", ">", "<=", ">="}
# The statements with a condition, and which of their children it is.
CONDITIONS = {K.IF_STMT: 0, K.WHILE_STMT: 0, K.DO_STMT: -1}
NUMBERS = {T.CHAR_U, T.UCHAR, T.CHAR16, T.CHAR32, T.USHORT, T.UINT, T.ULONG, T.ULONGLONG, T.CHAR_S, T.SCHAR,
           T.WCHAR, T.SHORT, T.INT, T.LONG, T.LONGLONG, T.FLOAT, T.DOUBLE, T.LONGDOUBLE, T.ENUM}
FUNCTIONS = {K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONVERSION_FUNCTION, K.LAMBDA_EXPR,
             K.CONSTRUCTOR, K.DESTRUCTOR}
# The statements whose children are statements: which of them (the others are conditions).
BODIES = {K.COMPOUND_STMT: slice(None), K.IF_STMT: slice(1, None), K.WHILE_STMT: slice(-1, None),
          K.FOR_STMT: slice(-1, None), K.DO_STMT: slice(0, 1), K.CASE_STMT: slice(-1, None),
          K.DEFAULT_STMT: slice(-1, None), K.LABEL_STMT: slice(-1, None)}


def return_constants(result):
    """(operator, constant) for a function's returned value, by the type libclang gives."""
    kind = result.get_canonical().kind
    if result.spelling.split()[-1] == "BOOL":
        return [("FALSE_RETURNS", "FALSE"), ("TRUE_RETURNS", "TRUE")]
    if kind == T.BOOL:
        return [("FALSE_RETURNS", "false"), ("TRUE_RETURNS", "true")]
    if kind == T.ENUM:
        return [("PRIMITIVE_RETURNS", f"static_cast<{result.spelling}>(0)"),
                ("RETURN_VALS", f"static_cast<{result.spelling}>(1)")]
    if kind in NUMBERS:
        return [("PRIMITIVE_RETURNS", "0"), ("RETURN_VALS", "1")]
    if kind in (T.POINTER, T.MEMBERPOINTER, T.NULLPTR):
        return [("NULL_RETURNS", "0")]
    if kind == T.VOID:
        return []
    return [("EMPTY_RETURNS", "{}")]


def inline_constant(spelling):
    """An integer literal N as N+1 (1 as 0), in its own base and with its suffix."""
    digits = spelling.rstrip("uUlL")
    hexadecimal = digits[:2].lower() == "0x"
    value = int(digits, 16 if hexadecimal else 10)
    new = 0 if value == 1 else value + 1
    return (hex(new) if hexadecimal else str(new)) + spelling[len(digits):]


class Source:
    """One file's text and the mutants found in it, by where they start."""

    def __init__(self, path):
        self.text = Path(path).read_text(encoding="utf-8")
        self.data = self.text.encode("utf-8")
        self.found = {}

    def offset(self, location):
        """The character offset of a location libclang gives in bytes."""
        return len(self.data[:location.offset].decode("utf-8"))

    def span(self, first, last):
        """(start, text) from the start of one token to the end of another."""
        start, end = self.offset(first.extent.start), self.offset(last.extent.end)
        return start, self.text[start:end]

    def add(self, operator, first, last, replacement, dead_code=""):
        start, text = self.span(first, last)
        self.found[(start, operator, replacement)] = (operator, start, text, replacement, dead_code)


def file_of(cursor):
    """The real path of the file a cursor's (or a token's) extent starts in, or None."""
    start = cursor.extent.start.file
    return os.path.realpath(start.name) if start else None


def written_here(cursor, tokens):
    """Whether a cursor is written where its extent starts: what a macro expands
    to has its extent at the macro's use and its tokens in the macro's definition."""
    return bool(tokens) and file_of(tokens[0]) == file_of(cursor) and \
        tokens[0].extent.start.offset == cursor.extent.start.offset


class Walk:
    """The mutants of translation units, in each configured file they have."""

    def __init__(self, sources):
        self.sources = sources          # real path -> Source
        self.orders = set()             # (source, offset) of each order comparison

    def visit(self, cursor, function=None, statement=False):
        source = self.sources.get(file_of(cursor))
        tokens = list(cursor.get_tokens()) if source is not None else []
        if written_here(cursor, tokens):
            self.mutate(source, cursor, tokens, function, statement)
        if cursor.kind in FUNCTIONS:      # a lambda's own type is not looked up: its returns are left
            function = cursor if cursor.kind != K.LAMBDA_EXPR else None
        children = [child for child in cursor.get_children()   # the system's headers have none to walk to
                    if cursor.kind != K.TRANSLATION_UNIT or file_of(child) in self.sources]
        bodies = set(range(len(children))[BODIES[cursor.kind]]) if cursor.kind in BODIES else set()
        for index, child in enumerate(children):
            self.visit(child, function, index in bodies)
        if cursor.kind in CONDITIONS and written_here(cursor, tokens):    # its comparisons are known now
            self.condition(source, children[CONDITIONS[cursor.kind]], cursor.kind == K.IF_STMT)

    def mutate(self, source, cursor, tokens, function, statement):
        kind = cursor.kind
        if kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR):
            left = next(cursor.get_children())
            token = next((token for token in tokens if token.extent.start.offset >= left.extent.end.offset), None)
            if token is not None and token.spelling in BINARY:
                if token.spelling in ORDER:
                    self.orders.add((source, source.offset(token.extent.start)))
                for operator, replacement in BINARY[token.spelling]:
                    source.add(operator, token, token, replacement)
        elif kind == K.UNARY_OPERATOR:
            prefix = tokens[0].extent.start.offset < next(cursor.get_children()).extent.start.offset
            token = tokens[0] if prefix else tokens[-1]
            for operator, replacement in UNARY.get((token.spelling, "prefix" if prefix else "postfix"), []):
                source.add(operator, token, token, replacement)
        elif kind == K.INTEGER_LITERAL and tokens[0].kind == cindex.TokenKind.LITERAL:
            source.add("INLINE_CONSTS", tokens[0], tokens[0], inline_constant(tokens[0].spelling))
        elif kind == K.RETURN_STMT and function is not None and len(tokens) > 1:
            value = source.span(tokens[1], tokens[-1])[1]
            for operator, constant in return_constants(function.result_type):
                if value != constant:
                    source.add(operator, tokens[1], tokens[-1], constant, f"false ? ({value}) : {constant}")
        if kind == K.CALL_EXPR and statement:
            self.call_statement(source, cursor, tokens)

    def call_statement(self, source, cursor, tokens):
        """A call whose value is unused, with its ;, removed."""
        end = cursor.extent.end
        after = cindex.SourceRange.from_locations(end, cindex.SourceLocation.from_offset(
            cursor.translation_unit, end.file, end.offset + 1))
        semicolon = next((token for token in cursor.translation_unit.get_tokens(extent=after)
                          if token.extent.start.offset >= end.offset), None)
        if semicolon is not None and semicolon.spelling == ";":
            call = source.span(tokens[0], semicolon)[1]
            source.add("cxx_remove_void_call", tokens[0], semicolon, "{}", f"if (false) {{ {call} }}")

    def condition(self, source, cursor, of_an_if):
        """A condition forced false, and an if's true, named by whether it compares by order."""
        tokens = list(cursor.get_tokens())
        if not tokens:
            return
        start, text = source.span(tokens[0], tokens[-1])
        order = any(known is source and start <= offset < start + len(text) for known, offset in self.orders)
        name = "REMOVE_CONDITIONALS_ORDER" if order else "REMOVE_CONDITIONALS_EQUALITY"
        if of_an_if:
            source.add(name + "_IF", tokens[0], tokens[-1], "true", f"true || ({text})")
        source.add(name + "_ELSE", tokens[0], tokens[-1], "false", f"false && ({text})")


def configured_from(folder):
    """The source tree a CMake build folder was configured from, or None."""
    try:
        cache = Path(folder, "CMakeCache.txt").read_text(encoding="utf-8", errors="replace").split("\n")
    except OSError:
        return None
    return next((line.split("=", 1)[1].strip() for line in cache if line.startswith("CMAKE_HOME_DIRECTORY:")), None)


def compile_commands(folder, repo):
    """{source's real path: (its folder, its compiler's arguments but the source)}
    from the compile database in a build folder, with the paths of the tree it
    was configured from made the repository's. libclang ignores -c and -o; a
    precompiled header is left out, and libclang reads the header it was made of."""
    configured = configured_from(folder)

    def here(word):
        return word.replace(configured + os.sep, os.path.abspath(repo) + os.sep) if configured else word

    try:
        database = cindex.CompilationDatabase.fromDirectory(folder)
    except cindex.CompilationDatabaseError:
        raise ParseError(f"there is no compile_commands.json in {folder}") from None
    found = {}
    for command in database.getAllCompileCommands():
        directory = here(command.directory)
        source = os.path.realpath(os.path.join(directory, here(command.filename)))
        arguments = [here(word) for word in command.arguments][1:]
        pch = next((index for index in range(len(arguments))
                    if arguments[index:index + 2] == ["-Xclang", "-include-pch"]), len(arguments))
        del arguments[pch:pch + 4]
        found[source] = (directory, [word for word in arguments
                                     if os.path.realpath(os.path.join(directory, word)) != source])
    return found


def parse(path, folder, arguments):
    """A translation unit of a source, or ParseError naming its first error."""
    unit = cindex.Index.create().parse(path, args=[f"-working-directory={folder}", *arguments])
    errors = [diagnostic for diagnostic in unit.diagnostics if diagnostic.severity >= cindex.Diagnostic.Error]
    if errors:
        raise ParseError(f"libclang cannot compile {path}: {errors[0]}")
    return unit


def mutant_id(file, operator, line_text, occurrence):
    key = f"{file}\0{operator}\0{line_text}\0{occurrence}".encode()
    return f"{os.path.basename(file)}:{operator}:{hashlib.sha256(key).hexdigest()[:10]}"


def generate(repo, patterns, build_folder, first_number=1):
    """Every mutant of the sources, as Fault records; of those that give the
    same file, the first is kept."""
    files = sorted({path for pattern in patterns for path in glob.glob(os.path.join(repo, pattern))})
    sources = {os.path.realpath(path): Source(path) for path in files}
    walk = Walk(sources)
    for path, (folder, arguments) in sorted(compile_commands(build_folder, repo).items()):
        if path in sources:
            walk.visit(parse(path, folder, arguments).cursor)
    faults = []
    for path in files:
        file, source = os.path.relpath(path, repo), sources[os.path.realpath(path)]
        lines, seen_texts, occurrences = source.text.split("\n"), set(), Counter()
        for operator, start, text, replacement, dead_code in sorted(source.found.values(),
                                                                     key=lambda item: (item[1], item[0])):
            line = source.text.count("\n", 0, start) + 1
            fault = Fault(number=first_number + len(faults), file=file, text=text, replacement=replacement,
                          operator=operator, line=line, column=start - source.text.rfind("\n", 0, start),
                          start=start, dead_code=dead_code)
            mutated = fault.apply(source.text)[0]
            if mutated in seen_texts:
                continue
            seen_texts.add(mutated)
            line_text = lines[line - 1].strip()
            fault.id = mutant_id(file, operator, line_text, occurrences[operator, line_text])
            occurrences[operator, line_text] += 1
            faults.append(fault)
    return faults
