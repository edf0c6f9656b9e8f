"""Operator mutants of the plug-in's code, generated from the current sources
on every run, with the operators of Mull's and PIT's default sets, each
named as Mull names it (PIT's name where Mull has none):

  cxx_lt_to_le cxx_le_to_lt cxx_gt_to_ge cxx_ge_to_gt     relational boundary
  cxx_eq_to_ne cxx_ne_to_eq cxx_lt_to_ge cxx_le_to_gt
  cxx_gt_to_le cxx_ge_to_lt                               negated comparison
  cxx_add_to_sub cxx_sub_to_add cxx_mul_to_div cxx_div_to_mul
  cxx_add_assign_to_sub_assign cxx_sub_assign_to_add_assign
  cxx_pre_inc_to_pre_dec cxx_post_inc_to_post_dec
  cxx_pre_dec_to_pre_inc cxx_post_dec_to_post_inc         arithmetic
  cxx_logical_and_to_or cxx_logical_or_to_and
  cxx_remove_negation                                     logical
  cxx_remove_void_call           a call statement whose value is unused, removed
  TRUE_RETURNS FALSE_RETURNS     a returned bool or BOOL replaced by a constant
  PRIMITIVE_RETURNS RETURN_VALS  a returned integer replaced by 0, or by 1
  NULL_RETURNS                   a returned pointer replaced by a null pointer
  INLINE_CONSTS                  an integer constant N -> N+1 (1 -> 0)
  REMOVE_CONDITIONALS_{EQUALITY,ORDER}_{IF,ELSE}
                                 an if's condition forced true (IF) or false
                                 (ELSE); ORDER when it compares by order;
                                 a while's condition forced false

Comments, string and character literals, preprocessor lines and a cast's
template arguments are never mutated. Where a mutant would leave a name unused, which -Werror refuses, it
also has a form that keeps the name referenced in dead code, built when the
plain form fails so.

Each mutant's id is made from its file, its operator, the text of its line and
its occurrence among the mutants of that operator on lines of that text: it
survives lines moving, and a line that is edited is judged anew.
"""
import glob
import hashlib
import os
import re

from .sources import Fault

# In reverse order of their text, so that each comes before any that begins it
# (>>= before >> before >): the regular expression takes the first that matches.
PUNCTUATORS = sorted("""
>>= <<= ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .*
{ } [ ] ( ) ; : , . ? ~ ! + - * / % < > = & | ^
""".split(), reverse=True)
# The keywords that can stand where a name would end an operand (before an
# operator), start a call statement (before a parenthesis) or name a function
# (before its parameters); no other keyword can stand there.
KEYWORDS = {"return", "if", "else", "while", "for", "do", "switch", "case", "sizeof", "new", "delete", "throw",
            "const", "unsigned", "signed", "void", "int", "char", "bool", "long", "short"}
CASTS = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"}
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
}
# Return types: the constants each allows, with the operator's name.
RETURNS = {
    "bool": [("FALSE_RETURNS", "false"), ("TRUE_RETURNS", "true")],
    "BOOL": [("FALSE_RETURNS", "FALSE"), ("TRUE_RETURNS", "TRUE")],
    "integer": [("PRIMITIVE_RETURNS", "0"), ("RETURN_VALS", "1")],
    "pointer": [("NULL_RETURNS", "0")],
}
INTEGER_TYPES = {"int", "INT_PTR", "LRESULT", "DWORD", "UINT", "unsigned", "long", "short", "LONG", "WORD"}
POINTER_TYPES = re.compile(r"^(LP\w*|P\w*STR|HWND|HMODULE|HINSTANCE|HANDLE|FARPROC)$")


class Token:
    __slots__ = ("kind", "text", "start")

    def __init__(self, kind, text, start):
        self.kind, self.text, self.start = kind, text, start

    @property
    def end(self):
        return self.start + len(self.text)


# One token, or what is no token, at each place; the first alternative that
# matches decides. A # outside comments and literals begins a preprocessor
# line in C++ (after a comment too), and it runs on through each
# backslash-newline. A literal left unterminated runs to the end.
TOKEN = re.compile(r"""
    (?P<space>[ \t\r\f\v\n]+)
  | (?P<directive>\#(?:\\.|[^\n\\])*\\?)
  | (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<string>(?:u8|[uUL])?"(?:\\.|[^"\\])*(?:"|\\?\Z))
  | (?P<char>(?:u8|[uUL])?'(?:\\.|[^'\\])*(?:'|\\?\Z))
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*)
  | (?P<punct>""" + "|".join(re.escape(punct) for punct in PUNCTUATORS) + r"""|.)
""", re.X | re.S)
CODE_TOKENS = {"string", "char", "ident", "number", "punct"}


def tokenize(source):
    """The code tokens of a C++ source: no comments, no preprocessor lines;
    string and character literals are single tokens of their own kinds."""
    return [Token(match.lastgroup, match.group(), match.start()) for match in TOKEN.finditer(source)
            if match.lastgroup in CODE_TOKENS]


def matching(tokens, index):
    """The index of the parenthesis or brace that closes the one at index."""
    opening = tokens[index].text
    closing = {"(": ")", "{": "}"}[opening]
    depth = 0
    for j in range(index, len(tokens)):
        if tokens[j].text == opening:
            depth += 1
        elif tokens[j].text == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def template_brackets(tokens):
    """Indexes of the tokens from a cast's < to its > (template arguments, which
    may have brackets of their own)."""
    brackets = set()
    for index, token in enumerate(tokens):
        if token.text == "<" and index and tokens[index - 1].text in CASTS:
            depth = 0
            for j in range(index, len(tokens)):
                if tokens[j].text == "<":
                    depth += 1
                elif tokens[j].text in (">", ">>"):
                    depth -= len(tokens[j].text)
                    if depth <= 0:
                        brackets.update(range(index, j + 1))
                        break
    return brackets


def operand_before(tokens, index):
    """Whether the token before index ends an operand (so the operator at index is binary).
    Before the first token comes the last, a } or ; in any source, which ends none."""
    before = tokens[index - 1]
    return (before.kind in ("number", "string", "char") or before.text in (")", "]")
            or (before.kind == "ident" and before.text not in KEYWORDS))


def return_kind(type_tokens):
    """bool, BOOL, integer, pointer or None (void, or a type we do not mutate)."""
    texts = [token.text for token in type_tokens]
    if "*" in texts or any(POINTER_TYPES.match(text) for text in texts):
        return "pointer"
    if "bool" in texts:
        return "bool"
    if "BOOL" in texts:
        return "BOOL"
    if any(text in INTEGER_TYPES for text in texts):
        return "integer"
    return None


def function_bodies(tokens):
    """{index of a function body's opening brace: (its closing index, return kind)}."""
    bodies = {}
    index = 0
    while index < len(tokens):
        token = tokens[index]
        if token.text == "{" and index and tokens[index - 1].text == ")":
            opening = index   # back from the brace to the ( of the parameters
            depth = 0
            while True:
                if tokens[opening].text == ")":
                    depth += 1
                elif tokens[opening].text == "(":
                    depth -= 1
                    if depth == 0:
                        break
                opening -= 1
            name = opening - 1
            if tokens[name].kind == "ident" and tokens[name].text not in KEYWORDS:
                # Back to the end of what came before; before the first token
                # comes the last, a } or ; in any source.
                first = name
                while tokens[first - 1].text not in (";", "{", "}"):
                    first -= 1
                closing = matching(tokens, index)
                bodies[index] = (closing, return_kind(tokens[first:name]))
                index = closing   # on after the body: a brace that closes opens none
                continue
        index += 1
    return bodies


def text_between(source, tokens, first, last):
    return source[tokens[first].start:tokens[last].end]


def conditional_name(tokens, first, last, brackets):
    order = any(tokens[j].text in ("<", ">", "<=", ">=") and j not in brackets for j in range(first, last + 1))
    return "REMOVE_CONDITIONALS_ORDER" if order else "REMOVE_CONDITIONALS_EQUALITY"


def candidates(source):
    """(operator, start, text, replacement, dead-code replacement) for every mutant of one source."""
    tokens = tokenize(source)
    brackets = template_brackets(tokens)
    bodies = function_bodies(tokens)
    found = []

    def add(operator, first, last, replacement, dead_code=""):
        start = tokens[first].start
        found.append((operator, start, source[start:tokens[last].end], replacement, dead_code))

    for index, token in enumerate(tokens):
        text = token.text
        if token.kind == "punct":
            if text in RELATIONAL and index not in brackets:
                for operator, replacement in RELATIONAL[text]:
                    add(operator, index, index, replacement)
            elif text in BINARY and index not in brackets and operand_before(tokens, index):
                # A * between a type and a name declares a pointer.
                if text == "*" and tokens[index - 1].kind == "ident" and tokens[index + 1].kind == "ident":
                    continue
                for operator, replacement in BINARY[text]:
                    add(operator, index, index, replacement)
            elif text in ("++", "--"):
                post = operand_before(tokens, index)
                name = {("++", False): "cxx_pre_inc_to_pre_dec", ("++", True): "cxx_post_inc_to_post_dec",
                        ("--", False): "cxx_pre_dec_to_pre_inc", ("--", True): "cxx_post_dec_to_post_inc"}
                add(name[(text, post)], index, index, "--" if text == "++" else "++")
            elif text == "!":
                add("cxx_remove_negation", index, index, "")
        elif token.kind == "number":
            value = int(re.match(r"0[xX][0-9A-Fa-f]+|\d+", text).group(0), 0)
            suffix = text[len(re.match(r"0[xX][0-9A-Fa-f]+|\d+", text).group(0)):]
            new = 0 if value == 1 else value + 1
            spelt = (hex(new) if text[:2].lower() == "0x" else str(new)) + suffix
            add("INLINE_CONSTS", index, index, spelt)
        elif token.kind == "ident" and text in ("if", "while") and tokens[index + 1].text == "(":
            closing = matching(tokens, index + 1)
            condition = text_between(source, tokens, index + 2, closing - 1)
            name = conditional_name(tokens, index + 2, closing - 1, brackets)
            if text == "if":
                add(name + "_IF", index + 2, closing - 1, "true", f"true || ({condition})")
            add(name + "_ELSE", index + 2, closing - 1, "false", f"false && ({condition})")

    for body, (closing, kind) in bodies.items():
        # From the body's brace, which is neither a return nor a name, to its end.
        for index in range(body, closing):
            token = tokens[index]
            if token.text == "return" and kind:
                end = index   # the ; after the value (a function with a type returns one),
                while tokens[end].text != ";":   # past a lambda's body and its own ;
                    end = matching(tokens, end) if tokens[end].text == "{" else end
                    end += 1
                value = text_between(source, tokens, index + 1, end - 1)
                for operator, constant in RETURNS[kind]:
                    if value != constant:
                        add(operator, index + 1, end - 1, constant, f"false ? ({value}) : {constant}")
            elif token.kind == "ident" and token.text not in KEYWORDS and \
                    tokens[index - 1].text in (";", "{", "}", ")", "else", ":"):
                statement = call_statement(tokens, index)
                if statement:
                    call = text_between(source, tokens, index, statement)
                    add("cxx_remove_void_call", index, statement, "{}", f"if (false) {{ {call} }}")
    return sorted(found, key=lambda item: (item[1], item[0]))


def call_statement(tokens, first):
    """The index of the ; that ends a call statement starting at first, or None:
    a name (a.b, a->b, a::b), one or more argument lists, then ;. (A statement
    ends before the closing brace of its body, so no index runs past the end.)"""
    index = first
    while tokens[index + 1].text in (".", "->", "::") and tokens[index + 2].kind == "ident":
        index += 2
    index += 1
    if tokens[index].text != "(":
        return None
    while tokens[index].text == "(":
        index = matching(tokens, index) + 1
    if tokens[index].text == ";":
        return index
    return None


def mutant_id(file, operator, line_text, occurrence):
    key = f"{file}\0{operator}\0{line_text}\0{occurrence}".encode()
    return f"{os.path.basename(file)}:{operator}:{hashlib.sha256(key).hexdigest()[:10]}"


def generate(repo, patterns, first_number=1):
    """Every mutant of the sources, as Fault records; one of those that give the
    same file is kept."""
    faults = []
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(repo, pattern))):
            file = os.path.relpath(path, repo)
            with open(path, encoding="utf-8") as source_file:
                source = source_file.read()
            lines = source.split("\n")
            seen_texts = set()
            occurrences = {}
            for operator, start, text, replacement, dead_code in candidates(source):
                line = source.count("\n", 0, start) + 1
                fault = Fault(number=first_number + len(faults), file=file, text=text, replacement=replacement,
                              operator=operator, line=line, column=start - source.rfind("\n", 0, start),
                              start=start, dead_code=dead_code)
                mutated = fault.apply(source)[0]
                if mutated in seen_texts:
                    continue
                seen_texts.add(mutated)
                line_text = lines[line - 1].strip()
                occurrence = occurrences.setdefault((operator, line_text), [0])
                fault.id = mutant_id(file, operator, line_text, occurrence[0])
                occurrence[0] += 1
                faults.append(fault)
    return faults
