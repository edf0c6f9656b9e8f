"""The operator mutants: what is generated from a source, what never is, and
ids that survive lines moving but not a line being edited."""
import pytest

from conftest import REPO
from faultcheck import mutants, project

SOURCE = '''#include "x.h"
#define LIMIT (a < b)
namespace {
// if (a == b) in a comment
const char kText[] = "a == b && !c";
}

bool Ready(int count, char* p)
{
    char* q = p;
    if (count == 0 || *q != '<')
        return false;
    Notify(count + 1);
    for (int i = 0; i < count; ++i)
        total -= i;
    return static_cast<int>(count) >= 2 && !Done();
}

char* Find(char* p)
{
    return p;
}
'''


def generated(source=SOURCE):
    return [(operator, text, replacement) for operator, _, text, replacement, _ in mutants.candidates(source)]


def test_every_operator_of_the_code_is_mutated():
    found = generated()
    for expected in [
        ("cxx_eq_to_ne", "==", "!="), ("cxx_ne_to_eq", "!=", "=="),
        ("cxx_logical_or_to_and", "||", "&&"), ("cxx_logical_and_to_or", "&&", "||"),
        ("cxx_lt_to_le", "<", "<="), ("cxx_lt_to_ge", "<", ">="),
        ("cxx_ge_to_gt", ">=", ">"), ("cxx_ge_to_lt", ">=", "<"),
        ("cxx_add_to_sub", "+", "-"), ("cxx_sub_assign_to_add_assign", "-=", "+="),
        ("cxx_pre_inc_to_pre_dec", "++", "--"), ("cxx_remove_negation", "!", ""),
        ("cxx_remove_void_call", "Notify(count + 1);", "{}"),
        ("TRUE_RETURNS", "false", "true"),
        ("FALSE_RETURNS", "static_cast<int>(count) >= 2 && !Done()", "false"),
        ("NULL_RETURNS", "p", "0"),
        ("INLINE_CONSTS", "0", "1"), ("INLINE_CONSTS", "1", "0"), ("INLINE_CONSTS", "2", "3"),
        ("REMOVE_CONDITIONALS_EQUALITY_IF", "count == 0 || *q != '<'", "true"),
        ("REMOVE_CONDITIONALS_EQUALITY_ELSE", "count == 0 || *q != '<'", "false"),
    ]:
        assert expected in found, expected


def test_comments_literals_preprocessor_lines_casts_and_declarations_are_never_mutated():
    found = generated()
    texts = [text for _, text, _ in found]
    # One < in the code (i < count), one >= (count >= 2): none from the
    # comment, the string, the #define, the cast's brackets or the '<' character.
    assert texts.count("<") == 2 and texts.count(">") == 0
    assert texts.count("==") == 1 and texts.count("&&") == 1
    # A * that declares a pointer, or dereferences one, is no multiplication.
    assert not any(operator == "cxx_mul_to_div" for operator, _, _ in found)


@pytest.mark.parametrize("keyword, statement", [
    ("return", "return -x;"), ("if", "if (Ready());"), ("else", "if (a) b(); else -c;"),
    ("while", "while (Busy());"), ("for", "for (;;);"), ("do", "do (Step)(); while (0);"),
    ("switch", "switch (Kind());"), ("case", "switch (x) { case -1: break; }"), ("sizeof", "n = sizeof *(p);"),
    ("new", "new (Widget);"), ("delete", "delete (p);"), ("throw", "throw (Error());"),
    ("const", "void G(char const *);"), ("unsigned", "void G(unsigned *);"), ("signed", "void G(signed *);"),
    ("void", "void G(void *);"), ("int", "void G(int *);"), ("char", "void G(char *);"),
    ("bool", "void G(bool *);"), ("long", "void G(long *);"), ("short", "void G(short *);"),
])
def test_a_keyword_is_never_taken_for_an_operand_a_call_or_a_function(keyword, statement):
    # Its - or * is no binary operator, and its statement no call to remove.
    found = generated(f"void F()\n{{\n    {statement}\n}}\n")
    assert not [operator for operator, text, _ in found
                if operator in ("cxx_sub_to_add", "cxx_mul_to_div") or text.startswith(keyword + " ")], found


@pytest.mark.parametrize("statement, operator", [
    ("n = 2 * m;", "cxx_mul_to_div"), ("p = \"text\" + n;", "cxx_add_to_sub"), ("c = 'a' + n;", "cxx_add_to_sub"),
    ("n = a[i] - 1;", "cxx_sub_to_add"), ("n = (a) / 2;", "cxx_div_to_mul"), ("n = a / 2;", "cxx_div_to_mul"),
    ("ok = a && b;", "cxx_logical_and_to_or"), ("ok = a || b;", "cxx_logical_or_to_and"),
    ("n += 2;", "cxx_add_assign_to_sub_assign"), ("n -= 2;", "cxx_sub_assign_to_add_assign"),
])
def test_an_operator_after_an_operand_is_binary(statement, operator):
    found = generated(f"void F()\n{{\n    {statement}\n}}\n")
    assert operator in [name for name, _, _ in found]


@pytest.mark.parametrize("condition, name", [
    ("a < b", "ORDER"), ("a > b", "ORDER"), ("a <= b", "ORDER"), ("a >= b", "ORDER"), ("a == b", "EQUALITY"),
    ("a != b && Ready()", "EQUALITY"), ("static_cast<int>(a)", "EQUALITY"),
])
def test_a_condition_that_compares_by_order_is_named_so(condition, name):
    found = generated(f"void F()\n{{\n    if ({condition})\n        Go();\n}}\n")
    assert {operator for operator, _, _ in found if operator.startswith("REMOVE_CONDITIONALS")} == {
        f"REMOVE_CONDITIONALS_{name}_IF", f"REMOVE_CONDITIONALS_{name}_ELSE"}


# What comes before a function's type, back to the ; or brace that ends it,
# is none of the function's type: a global's type, an empty function's
# parameters, a base class's template arguments; or nothing, in a source
# that begins with the function (before its first token comes the last).
@pytest.mark.parametrize("before", ["HWND g_window;", "void Take(HWND) {}", "struct Window : Owner<HWND> {", ""])
def test_a_functions_return_type_is_read_back_to_what_ends_the_declaration_before_it(before):
    after = "};" if before.endswith("{") else ""
    found = generated(f"{before}\nBOOL Start()\n{{\n    return TRUE;\n}}\n{after}\n".lstrip())
    assert [operator for operator, _, _ in found if operator.endswith("RETURNS")] == ["FALSE_RETURNS"]


@pytest.mark.parametrize("before", ["x = 1;", "{", "if (a) { b(); }", "if (a)", "if (a) b(); else", "case 1:"])
def test_a_call_statement_is_removed_wherever_a_statement_may_start(before):
    found = generated(f"void F(int a)\n{{\n    switch (a) {{\n    {before} Call(a);\n    }}\n{'}' * before.count('{')}}}\n")
    assert ("cxx_remove_void_call", "Call(a);", "{}") in found


def test_a_returned_value_runs_to_its_own_semicolon_past_a_lambdas():
    found = generated("int F()\n{\n    return Apply([](int v) { return v; });\n}\n")
    assert ("PRIMITIVE_RETURNS", "Apply([](int v) { return v; })", "0") in found


@pytest.mark.parametrize("cast", ["static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"])
def test_a_casts_angle_brackets_are_no_comparison(cast):
    found = generated(f"void F()\n{{\n    p = {cast}<Widget*>(q) - 1;\n}}\n")
    assert [operator for operator, _, _ in found] == ["cxx_sub_to_add", "INLINE_CONSTS"]


def test_a_mutant_that_leaves_a_name_unused_has_a_form_that_keeps_it():
    forms = {(operator, text): dead for operator, _, text, _, dead in mutants.candidates(SOURCE)}
    assert forms[("cxx_remove_void_call", "Notify(count + 1);")] == "if (false) { Notify(count + 1); }"
    condition = "count == 0 || *q != '<'"
    assert forms[("REMOVE_CONDITIONALS_EQUALITY_IF", condition)] == f"true || ({condition})"
    assert forms[("REMOVE_CONDITIONALS_EQUALITY_ELSE", condition)] == f"false && ({condition})"
    assert forms[("TRUE_RETURNS", "false")] == "false ? (false) : true"


def ids(tmp_path, source):
    folder = tmp_path / "plugin"
    folder.mkdir(exist_ok=True)
    (folder / "a.cpp").write_text(source, encoding="utf-8")
    return {(fault.operator, fault.text, fault.line): fault.id
            for fault in mutants.generate(str(tmp_path), patterns=["plugin/*.cpp"])}


def test_ids_survive_lines_moving_and_change_when_a_line_is_edited(tmp_path):
    before = ids(tmp_path, SOURCE)
    moved = ids(tmp_path, "\n\n// two lines more\n" + SOURCE)
    assert sorted(before.values()) == sorted(moved.values())
    edited = ids(tmp_path, SOURCE.replace("Notify(count + 1);", "Notify(count + 2);"))
    changed = set(before.values()) - set(edited.values())
    assert changed and all(":" in mutant_id for mutant_id in changed)
    # Only the mutants of the edited line are new.
    lines = {line for (_, _, line), mutant_id in before.items() if mutant_id in changed}
    assert lines == {13}


def test_the_same_line_twice_gives_each_mutant_its_own_id(tmp_path):
    found = ids(tmp_path, "int F(int a)\n{\n    if (a == 1)\n        return 0;\n    if (a == 1)\n        return 0;\n"
                          "    return a;\n}\n")
    equal = [mutant_id for (operator, _, _), mutant_id in found.items() if operator == "cxx_eq_to_ne"]
    assert len(equal) == 2 and len(set(equal)) == 2


def test_mutants_that_give_the_same_file_are_one(tmp_path):
    # return 0 -> 1 is both an integer constant and a returned value.
    found = ids(tmp_path, "int F(void)\n{\n    return 0;\n}\n")
    assert len(found) == 1


@pytest.mark.parametrize("declared, kind", [
    ("bool", "bool"), ("BOOL WINAPI", "BOOL"), ("int", "integer"), ("INT_PTR CALLBACK", "integer"),
    ("char*", "pointer"), ("LPCSTR", "pointer"), ("void", None), ("extern \"C\" BOOL WINAPI", "BOOL"),
    ("LRESULT CALLBACK", "integer"), ("DWORD", "integer"), ("UINT", "integer"), ("unsigned", "integer"),
    ("long", "integer"), ("short", "integer"), ("LONG", "integer"), ("WORD", "integer"),
    ("HWND", "pointer"), ("HMODULE", "pointer"), ("HINSTANCE", "pointer"), ("HANDLE", "pointer"),
    ("FARPROC", "pointer"), ("PSTR", "pointer"), ("LPVOID", "pointer"), ("LONG_PTR", None),
])
def test_returned_values_follow_the_declared_type(declared, kind):
    tokens = mutants.tokenize(declared)
    assert mutants.return_kind(tokens) == kind


def test_the_plug_ins_own_sources_give_mutants_of_every_file():
    facts = project.load(REPO)
    files = {fault.file for fault in mutants.generate(REPO, facts.sources)}
    assert {"plugin/settings.cpp", "plugin/compose_hook.cpp", "host_api/host_api_table.cpp"} <= files


# A second source with the rest of what the generator must handle: a block
# comment, a macro continued on the next line, escaped quotes in string and
# character literals, a u8 string, a pointer parameter, an order condition in
# an if and in a while, compound assignments, each increment and decrement,
# a hexadecimal constant with a suffix, and BOOL, integer and pointer returns.
SECOND = r'''/* a block comment: if (a < b && c == d) return 0; */
#define TWO_LINES(a) \
    ((a) > 1 && (a) != 2)
static const char kQuoted[] = "say \"a == b\" || \\";
static const char kQuote = '\'';
static const char* kWide = u8"x <= y";

BOOL WINAPI Check(int* values, int count)
{
    int sum = 0;
    int i = count;
    while (i > 0)
        sum += values[--i] * 2 / 4;
    i--;
    i++;
    sum -= 0x10u;
    if (sum <= count)
        return FALSE;
    return sum != 3;
}

LRESULT Size(int a)
{
    return a - 1;
}

LPCSTR Name(void)
{
    return kWide;
}
'''


def test_every_operator_name_on_the_second_source():
    found = generated(SECOND)
    for expected in [
        ("cxx_gt_to_ge", ">", ">="), ("cxx_gt_to_le", ">", "<="),
        ("cxx_le_to_lt", "<=", "<"), ("cxx_le_to_gt", "<=", ">"),
        ("cxx_ne_to_eq", "!=", "=="),
        ("cxx_add_assign_to_sub_assign", "+=", "-="), ("cxx_sub_assign_to_add_assign", "-=", "+="),
        ("cxx_mul_to_div", "*", "/"), ("cxx_div_to_mul", "/", "*"), ("cxx_sub_to_add", "-", "+"),
        ("cxx_pre_dec_to_pre_inc", "--", "++"), ("cxx_post_dec_to_post_inc", "--", "++"),
        ("cxx_post_inc_to_post_dec", "++", "--"),
        ("INLINE_CONSTS", "0x10u", "0x11u"), ("INLINE_CONSTS", "0", "1"), ("INLINE_CONSTS", "4", "5"),
        ("REMOVE_CONDITIONALS_ORDER_ELSE", "i > 0", "false"),
        ("REMOVE_CONDITIONALS_ORDER_IF", "sum <= count", "true"),
        ("REMOVE_CONDITIONALS_ORDER_ELSE", "sum <= count", "false"),
        ("TRUE_RETURNS", "FALSE", "TRUE"), ("FALSE_RETURNS", "sum != 3", "FALSE"),
        ("TRUE_RETURNS", "sum != 3", "TRUE"),
        ("PRIMITIVE_RETURNS", "a - 1", "0"), ("RETURN_VALS", "a - 1", "1"),
        ("NULL_RETURNS", "kWide", "0"),
    ]:
        assert expected in found, expected
    # A while has no "if" form: its condition made true would never end.
    assert ("REMOVE_CONDITIONALS_ORDER_IF", "i > 0", "true") not in found


def test_nothing_of_comments_macros_or_literals_is_mutated_on_the_second_source():
    texts = [text for _, text, _ in generated(SECOND)]
    # From the code only: one > and one <= (two mutants each), one != and one *;
    # nothing from the comment, the continued macro, the escaped quotes or the
    # u8 string, and the * of the pointer parameter is no multiplication.
    assert (texts.count(">"), texts.count("<="), texts.count("!="), texts.count("*")) == (2, 2, 1, 1)
    assert not {"<", "==", "&&", "||", "2)"} & set(texts)
    starts = [start for _, start, _, _, _ in mutants.candidates(SECOND)]
    assert min(starts) > SECOND.index("BOOL WINAPI")


# A third source, judged whole: every mutant it gives, in order, with its place
# and both forms. A directive after a comment, a continuation onto an empty
# line, pointers declared with a type of our own, call statements through
# members and namespaces and with two argument lists, an expression statement
# that is no call, a cast whose template argument has brackets of its own,
# nested brackets in a condition, a one-line body, a quote in a string, a
# parameter that is a function pointer, products after a name and after a
# bracket, and a function that returns a type of its own.
THIRD = r"""/**/#if LIMIT > 2 /* a directive after a comment */
#endif
#define CONTINUED(a) \

int kOrder = 1;
Settings* Load(Settings* settings, HWND* out)
{
    Settings* found = settings;
    *out = 0;
    found->Refresh(kOrder);
    host::table.Reset();
    Make()(1);
    Sum(found) + 1;
    Unused;
    if ((found) == 0 && static_cast<Box<Box<int>>>(found) != 0)
        return found;
    while (Count(found) > 1)
        kOrder -= 2;
    return 0;
}

const char* Last(void) { return u"'"; }

int Pick(int (*choose)(int), int a) { return choose(a) * a + a * 2; }

Point Origin(void) { return kOrigin; }
"""
CONDITION = "(found) == 0 && static_cast<Box<Box<int>>>(found) != 0"
PICKED = "choose(a) * a + a * 2"
THIRD_MUTANTS = [
    ("5:14", "INLINE_CONSTS", "1", "0", ""),
    ("9:12", "INLINE_CONSTS", "0", "1", ""),
    ("10:5", "cxx_remove_void_call", "found->Refresh(kOrder);", "{}", "if (false) { found->Refresh(kOrder); }"),
    ("11:5", "cxx_remove_void_call", "host::table.Reset();", "{}", "if (false) { host::table.Reset(); }"),
    ("12:5", "cxx_remove_void_call", "Make()(1);", "{}", "if (false) { Make()(1); }"),
    ("12:12", "INLINE_CONSTS", "1", "0", ""),
    ("13:16", "cxx_add_to_sub", "+", "-", ""),
    ("13:18", "INLINE_CONSTS", "1", "0", ""),
    ("15:9", "REMOVE_CONDITIONALS_EQUALITY_ELSE", CONDITION, "false", f"false && ({CONDITION})"),
    ("15:9", "REMOVE_CONDITIONALS_EQUALITY_IF", CONDITION, "true", f"true || ({CONDITION})"),
    ("15:17", "cxx_eq_to_ne", "==", "!=", ""),
    ("15:20", "INLINE_CONSTS", "0", "1", ""),
    ("15:22", "cxx_logical_and_to_or", "&&", "||", ""),
    ("15:59", "cxx_ne_to_eq", "!=", "==", ""),
    ("15:62", "INLINE_CONSTS", "0", "1", ""),
    ("16:16", "NULL_RETURNS", "found", "0", "false ? (found) : 0"),
    ("17:12", "REMOVE_CONDITIONALS_ORDER_ELSE", "Count(found) > 1", "false", "false && (Count(found) > 1)"),
    ("17:25", "cxx_gt_to_ge", ">", ">=", ""),
    ("17:25", "cxx_gt_to_le", ">", "<=", ""),
    ("17:27", "INLINE_CONSTS", "1", "0", ""),
    ("18:16", "cxx_sub_assign_to_add_assign", "-=", "+=", ""),
    ("18:19", "INLINE_CONSTS", "2", "3", ""),
    ("19:12", "INLINE_CONSTS", "0", "1", ""),
    ("22:33", "NULL_RETURNS", "u\"'\"", "0", "false ? (u\"'\") : 0"),
    ("24:46", "PRIMITIVE_RETURNS", PICKED, "0", f"false ? ({PICKED}) : 0"),
    ("24:46", "RETURN_VALS", PICKED, "1", f"false ? ({PICKED}) : 1"),
    ("24:56", "cxx_mul_to_div", "*", "/", ""),
    ("24:60", "cxx_add_to_sub", "+", "-", ""),
    ("24:64", "cxx_mul_to_div", "*", "/", ""),
    ("24:66", "INLINE_CONSTS", "2", "3", ""),
]


def test_the_third_source_gives_exactly_these_mutants_numbered_placed_and_named(tmp_path):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "a.cpp").write_text(THIRD, encoding="utf-8")
    faults = mutants.generate(str(tmp_path), patterns=["plugin/*.cpp"])
    assert [(f"{fault.line}:{fault.column}", fault.operator, fault.text, fault.replacement, fault.dead_code)
            for fault in faults] == THIRD_MUTANTS
    assert [fault.number for fault in faults] == list(range(1, len(THIRD_MUTANTS) + 1))
    assert all(THIRD[fault.start:fault.start + len(fault.text)] == fault.text for fault in faults)
    # An id is the file, the operator, the line's text and the occurrence among those, from 0.
    line = "if ((found) == 0 && static_cast<Box<Box<int>>>(found) != 0)"
    assert [fault.id for fault in faults if fault.line == 15 and fault.operator == "INLINE_CONSTS"] == [
        mutants.mutant_id("plugin/a.cpp", "INLINE_CONSTS", line, occurrence) for occurrence in (0, 1)]
    assert faults[0].id == mutants.mutant_id("plugin/a.cpp", "INLINE_CONSTS", "int kOrder = 1;", 0)
    assert [fault.number for fault in mutants.generate(str(tmp_path), ["plugin/*.cpp"], 40)][:2] == [40, 41]
    (tmp_path / "plugin" / "a.cpp").write_text("\nint k = 1;\n", encoding="utf-8")
    assert [(fault.line, fault.column) for fault in mutants.generate(str(tmp_path), patterns=["plugin/*.cpp"])] == [
        (2, 9)]
