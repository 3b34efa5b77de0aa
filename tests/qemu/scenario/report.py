"""The test kernel's report and the checks that a scenario makes on it."""

import ast
import operator
import re

BEGIN = "test_kernel=begin"
KEY = r"[A-Za-z0-9_.,#@+\-]+"
LINE = re.compile(rf"^({KEY})=(.*)$")


def parse_report(text: str):
    """Returns the key/value dict of the last complete report in text, or None.

    A report starts at a line `test_kernel=begin` and ends at `result=...`; a report cut short
    (no result line) still counts when nothing complete follows it, so a crash shows how far it
    got."""
    report = None
    current = None
    for raw in text.replace("\r", "").split("\n"):
        line = raw.strip()
        if line == BEGIN:
            current = {}
            if report is None or "result" in report:
                report = current
            continue
        if current is None:
            continue
        m = LINE.match(line)
        if m:
            current[m.group(1)] = m.group(2)
            if m.group(1) == "result":
                report = current
                current = None
    return report


def as_int(text):
    try:
        return int(text, 0)
    except (TypeError, ValueError):
        return None


def report_names(report: dict):
    """The report's integer values as expression names: 'chosen.kavro,uefi-mmap-size' becomes
    chosen_kavro_uefi_mmap_size."""
    names = {}
    for key, value in report.items():
        number = as_int(value)
        if number is not None:
            names[re.sub(r"[.,#@+\-]", "_", key)] = number
    return names


_OPS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
        ast.FloorDiv: operator.floordiv, ast.Mod: operator.mod, ast.BitAnd: operator.and_,
        ast.BitOr: operator.or_, ast.BitXor: operator.xor, ast.LShift: operator.lshift,
        ast.RShift: operator.rshift}


def evaluate(expr: str, names: dict) -> int:
    """Integer arithmetic over names; nothing else (no calls, no attributes)."""
    def ev(node):
        if isinstance(node, ast.Expression):
            return ev(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in names:
                raise ValueError(f"unknown name {node.id!r} in {{{expr}}}")
            return names[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in _OPS:
            return _OPS[type(node.op)](ev(node.left), ev(node.right))
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Invert):
            return ~ev(node.operand) & 0xffffffff
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -ev(node.operand)
        raise ValueError(f"unsupported expression {{{expr}}}")
    return ev(ast.parse(expr, mode="eval"))


def substitute(value: str, names: dict) -> str:
    def one(m):
        return f"0x{evaluate(m.group(1), names) & 0xffffffff:08x}"
    return re.sub(r"\{([^{}]*)\}", one, value)


EXPECT_FORM = re.compile(rf"^(?P<absent>!)?(?P<key>{KEY})"
                         r"(?:(?P<op>!=|~|=)(?P<value>.*))?$", re.S)


def check(expectation: str, report: dict, names: dict):
    """Returns None when the expectation holds, else the reason why not."""
    m = EXPECT_FORM.match(expectation)
    if not m or (m.group("absent") and m.group("op")) or (not m.group("absent") and not m.group("op")):
        raise ValueError(f"bad expectation {expectation!r}: use key=value, key!=value, key~regex or !key")
    key = m.group("key")
    actual = report.get(key)
    if m.group("absent"):
        return None if actual is None else f"{key} should be absent, is {actual!r}"
    if actual is None:
        return f"{key} missing (expected {expectation!r})"
    op, wanted = m.group("op"), m.group("value")
    if op == "~":
        return None if re.fullmatch(wanted, actual) else f"{key}={actual!r} does not match /{wanted}/"
    wanted = substitute(wanted, names)
    a, w = as_int(actual), as_int(wanted)
    equal = (a == w) if (a is not None and w is not None) else (actual == wanted)
    if op == "=":
        return None if equal else f"{key}={actual!r}, expected {wanted!r}"
    return None if not equal else f"{key}={actual!r}, expected anything else"
