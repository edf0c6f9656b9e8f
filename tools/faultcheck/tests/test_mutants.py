"""The operator mutants: what is generated from a source, what never is, and
ids that survive lines moving but not a line being edited."""
import tempfile
from pathlib import Path

import pytest

from conftest import REPO, compile_commands_for
from faultcheck import main, mutants, project

# What the sources below use, declared as the system's headers would.
DECLARATIONS = """typedef int BOOL;
typedef long LONG;
typedef long LRESULT;
typedef long LONG_PTR;
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef __SIZE_TYPE__ size_t;
typedef char* LPSTR;
typedef char* PSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef struct HWND__* HWND;
typedef int (*FARPROC)(void);
#define WINAPI
#define FALSE 0
#define TRUE 1
enum Mode { kQuiet, kLoud };
struct Point { int x; };
struct Widget { int size; };
template <class T> struct Owner {};
template <class T> struct Box {};
template <class F> int Apply(F f) { return f(1); }
extern int total, x, n, m, i, Unused;
extern int v[4];
extern bool ok, a, b;
extern char c;
extern const char* p;
extern Widget* w;
void Notify(int);
void Call(int);
void Go(void);
void Step(void);
void b2(void);
bool Done(void);
bool Ready(void);
bool Busy(void);
struct Settings { void Refresh(int); };
namespace host { struct Table { void Reset(); }; extern Table table; }
typedef void (*Callback)(int);
Callback Make(void);
int Sum(Settings*);
int Count(Settings*);
extern Point kOrigin;
"""


def generate(tree, source):
    """The mutants of a source as plugin/a.cpp of a tree, with the declarations above."""
    (tree / "plugin").mkdir(exist_ok=True)
    (tree / "plugin" / "a.cpp").write_text(source, encoding="utf-8")
    return mutants.generate(str(tree), ["plugin/*.cpp"], compile_commands_for(tree, DECLARATIONS))


def generated_faults(source):
    with tempfile.TemporaryDirectory() as folder:
        return generate(Path(folder), source)


def candidates(source):
    return [(fault.operator, fault.start, fault.text, fault.replacement, fault.dead_code)
            for fault in generated_faults(source)]


SOURCE = '''#include "declarations.h"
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
    return [(fault.operator, fault.text, fault.replacement) for fault in generated_faults(source)]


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
    ("return", "x = -x; return;"), ("if", "if (Ready()) x = -x;"), ("else", "if (a) b2(); else x = -x;"),
    ("while", "while (Busy()) x = -1;"), ("for", "for (;;) x = *p;"), ("do", "do (Step)(); while (0);"),
    ("switch", "switch (x) { case -1: break; }"), ("sizeof", "n = sizeof *(p);"), ("delete", "delete (w);"),
    ("const", "const char* q = p; (void)q;"), ("unsigned", "unsigned* u = 0; (void)u;"),
])
def test_a_unary_operator_is_no_binary_one_and_a_keyword_statement_no_call(keyword, statement):
    # Its - or * is no binary operator, and its statement no call to remove.
    found = generated(f"void F()\n{{\n    {statement}\n}}\n")
    assert not [operator for operator, text, _ in found
                if operator in ("cxx_sub_to_add", "cxx_mul_to_div") or text.startswith(keyword + " ")], found


@pytest.mark.parametrize("statement, operator", [
    ("n = 2 * m;", "cxx_mul_to_div"), ("p = \"text\" + n;", "cxx_add_to_sub"), ("c = 'a' + n;", "cxx_add_to_sub"),
    ("n = v[i] - 1;", "cxx_sub_to_add"), ("n = (m) / 2;", "cxx_div_to_mul"), ("n = m / 2;", "cxx_div_to_mul"),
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
    found = generated(f"void F(int a, int b)\n{{\n    if ({condition})\n        Go();\n}}\n")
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


# Every place a statement may stand: after another, in a block, as an if's,
# an else's or a loop's body, after a label; "@" is the call.
@pytest.mark.parametrize("statement", [
    "x = 1; @", "{ @ }", "if (a) { b2(); } @", "if (a) @", "if (a) b2(); else @", "case 1: @", "default: @",
    "for (;;) @", "while (a) @", "do @ while (a);", "label: @",
])
def test_a_call_statement_is_removed_wherever_a_statement_may_start(statement):
    found = generated(f"void F(int a)\n{{\n    switch (a) {{\n    {statement.replace('@', 'Call(a);')}\n    }}\n}}\n")
    assert ("cxx_remove_void_call", "Call(a);", "{}") in found


def test_a_returned_value_runs_to_its_own_semicolon_past_a_lambdas():
    found = generated("int F()\n{\n    return Apply([](int v) { return v; });\n}\n")
    assert ("PRIMITIVE_RETURNS", "Apply([](int v) { return v; })", "0") in found
    # A lambda's own return is not the function's.
    assert not [text for _, text, _ in found if text == "v"]


@pytest.mark.parametrize("cast", ["static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"])
def test_a_casts_angle_brackets_are_no_comparison(cast):
    found = generated(f"void F(Widget* q)\n{{\n    w = {cast}<Widget*>(q) - 1;\n}}\n")
    assert [operator for operator, _, _ in found] == ["cxx_sub_to_add", "INLINE_CONSTS"]


def test_a_mutant_that_leaves_a_name_unused_has_a_form_that_keeps_it():
    forms = {(operator, text): dead for operator, _, text, _, dead in candidates(SOURCE)}
    assert forms[("cxx_remove_void_call", "Notify(count + 1);")] == "if (false) { Notify(count + 1); }"
    condition = "count == 0 || *q != '<'"
    assert forms[("REMOVE_CONDITIONALS_EQUALITY_IF", condition)] == f"true || ({condition})"
    assert forms[("REMOVE_CONDITIONALS_EQUALITY_ELSE", condition)] == f"false && ({condition})"
    assert forms[("TRUE_RETURNS", "false")] == "false ? (false) : true"


def ids(tmp_path, source):
    return {(fault.operator, fault.text, fault.line): fault.id for fault in generate(tmp_path, source)}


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


BOOLS = ["FALSE_RETURNS", "TRUE_RETURNS"]
NUMBERS = ["PRIMITIVE_RETURNS", "RETURN_VALS"]


@pytest.mark.parametrize("declared, value, operators", [
    ("bool", "bool", BOOLS), ("BOOL WINAPI", "BOOL", BOOLS), ("extern \"C\" BOOL WINAPI", "BOOL", BOOLS),
    ("int", "int", NUMBERS), ("LRESULT", "LRESULT", NUMBERS), ("DWORD", "DWORD", NUMBERS), ("UINT", "UINT", NUMBERS),
    ("unsigned", "unsigned", NUMBERS), ("long", "long", NUMBERS), ("short", "short", NUMBERS),
    ("WORD", "WORD", NUMBERS), ("size_t", "size_t", NUMBERS), ("ULONG", "ULONG", NUMBERS),
    ("LONG_PTR", "LONG_PTR", NUMBERS), ("double", "double", NUMBERS), ("Mode", "Mode", NUMBERS),
    ("char*", "char*", ["NULL_RETURNS"]), ("LPCSTR", "LPCSTR", ["NULL_RETURNS"]), ("HWND", "HWND", ["NULL_RETURNS"]),
    ("FARPROC", "FARPROC", ["NULL_RETURNS"]), ("PSTR", "PSTR", ["NULL_RETURNS"]), ("LPVOID", "LPVOID", ["NULL_RETURNS"]),
    ("int Point::*", "int Point::*", ["NULL_RETURNS"]), ("decltype(nullptr)", "decltype(nullptr)", ["NULL_RETURNS"]),
    ("Point", "Point", ["EMPTY_RETURNS"]), ("void", "int", []),
])
def test_every_return_type_has_its_mutants_and_each_compiles(tmp_path, declared, value, operators):
    returned = "(void)value;\n    return;" if declared == "void" else "return value;"
    faults = [fault for fault in generate(tmp_path, f"{declared} F({value} value)\n{{\n    {returned}\n}}\n")
              if fault.operator.endswith("RETURNS") or fault.operator == "RETURN_VALS"]
    assert [fault.operator for fault in faults] == operators
    source = (tmp_path / "plugin" / "a.cpp").read_text(encoding="utf-8")
    arguments = ["-x", "c++", "-std=c++17", "-include", str(tmp_path / "declarations.h")]
    for fault in faults:
        (tmp_path / "plugin" / "a.cpp").write_text(fault.apply(source)[0], encoding="utf-8")
        mutants.parse(str(tmp_path / "plugin" / "a.cpp"), str(tmp_path), arguments)


def test_the_plug_ins_own_sources_give_mutants_of_every_file_and_header():
    facts = project.load(REPO)
    files = {fault.file for fault in mutants.generate(REPO, facts.sources, main.compile_commands(facts))}
    assert {"plugin/settings.cpp", "plugin/compose_hook.cpp", "host_api/host_api_table.cpp",
            "host_api/host_api_table.h", "host_api/host_interface.h"} <= files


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


def test_a_source_libclang_cannot_compile_or_a_build_with_no_commands_stops_the_tables_naming_why(tmp_path):
    with pytest.raises(mutants.ParseError, match=r"a\.cpp.*undeclared"):
        generate(tmp_path, "int F()\n{\n    return undeclared;\n}\n")
    with pytest.raises(mutants.ParseError, match="there is no compile_commands.json in "):
        mutants.generate(str(tmp_path), ["plugin/*.cpp"], str(tmp_path / "plugin"))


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
    found = candidates(SECOND)
    assert min(start for _, start, _, _, _ in found) > SECOND.index("BOOL WINAPI")
    # What a macro of another file expands to (FALSE) is not the source's to mutate.
    assert all(SECOND[start:start + len(text)] == text for _, start, text, _, _ in found)
    assert [text for operator, _, text, _, _ in found if operator == "INLINE_CONSTS"] == [
        "0", "0", "2", "4", "0x10u", "3", "1"]


# A third source, judged whole: every mutant it gives, in order, with its place
# and both forms. A directive after a comment, a continuation onto an empty
# line, pointers declared with a type of our own, call statements through
# members and namespaces and with two argument lists, an expression statement
# that is no call, a cast whose template argument has brackets of its own,
# nested brackets in a condition, a one-line body, a quote in a string, a
# parameter that is a function pointer, products after a name and after a
# bracket, and a function that returns a record.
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
    if ((found) == 0 && reinterpret_cast<Box<Box<int>>*>(found) != 0)
        return found;
    while (Count(found) > 1)
        kOrder -= 2;
    return 0;
}

const char16_t* Last(void) { return u"'"; }

int Pick(int (*choose)(int), int a) { return choose(a) * a + a * 2; }

Point Origin(void) { return kOrigin; }
"""
CONDITION = "(found) == 0 && reinterpret_cast<Box<Box<int>>*>(found) != 0"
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
    ("15:65", "cxx_ne_to_eq", "!=", "==", ""),
    ("15:68", "INLINE_CONSTS", "0", "1", ""),
    ("16:16", "NULL_RETURNS", "found", "0", "false ? (found) : 0"),
    ("17:12", "REMOVE_CONDITIONALS_ORDER_ELSE", "Count(found) > 1", "false", "false && (Count(found) > 1)"),
    ("17:25", "cxx_gt_to_ge", ">", ">=", ""),
    ("17:25", "cxx_gt_to_le", ">", "<=", ""),
    ("17:27", "INLINE_CONSTS", "1", "0", ""),
    ("18:16", "cxx_sub_assign_to_add_assign", "-=", "+=", ""),
    ("18:19", "INLINE_CONSTS", "2", "3", ""),
    ("19:12", "INLINE_CONSTS", "0", "1", ""),
    ("22:37", "NULL_RETURNS", "u\"'\"", "0", "false ? (u\"'\") : 0"),
    ("24:46", "PRIMITIVE_RETURNS", PICKED, "0", f"false ? ({PICKED}) : 0"),
    ("24:46", "RETURN_VALS", PICKED, "1", f"false ? ({PICKED}) : 1"),
    ("24:56", "cxx_mul_to_div", "*", "/", ""),
    ("24:60", "cxx_add_to_sub", "+", "-", ""),
    ("24:64", "cxx_mul_to_div", "*", "/", ""),
    ("24:66", "INLINE_CONSTS", "2", "3", ""),
    ("26:29", "EMPTY_RETURNS", "kOrigin", "{}", "false ? (kOrigin) : {}"),
]


def test_the_third_source_gives_exactly_these_mutants_numbered_placed_and_named(tmp_path):
    faults = generate(tmp_path, THIRD)
    assert [(f"{fault.line}:{fault.column}", fault.operator, fault.text, fault.replacement, fault.dead_code)
            for fault in faults] == THIRD_MUTANTS
    assert [fault.number for fault in faults] == list(range(1, len(THIRD_MUTANTS) + 1))
    assert all(THIRD[fault.start:fault.start + len(fault.text)] == fault.text for fault in faults)
    # An id is the file, the operator, the line's text and the occurrence among those, from 0.
    line = "if ((found) == 0 && reinterpret_cast<Box<Box<int>>*>(found) != 0)"
    assert [fault.id for fault in faults if fault.line == 15 and fault.operator == "INLINE_CONSTS"] == [
        mutants.mutant_id("plugin/a.cpp", "INLINE_CONSTS", line, occurrence) for occurrence in (0, 1)]
    assert faults[0].id == mutants.mutant_id("plugin/a.cpp", "INLINE_CONSTS", "int kOrder = 1;", 0)
    assert [fault.number for fault in mutants.generate(str(tmp_path), ["plugin/*.cpp"], str(tmp_path), 40)][:2] == [
        40, 41]
    assert [(fault.line, fault.column) for fault in generate(tmp_path, "\nint k = 1;\n")] == [(2, 9)]
