"""Untrusted input costs what it holds: hostile packages read with memory bounded by the text they
return (peaks measured in a child process, with a wide margin), max_cells, UTF-16 and other
encodings, NaN cells; Python objects whose length lies, and exceptions that are not errors of the
data (KeyboardInterrupt, SystemExit, MemoryError) passing through every conversion unchanged."""
import collections.abc
import json
import subprocess
import sys
import textwrap

import pytest

import tessary
from tessary import TessaryError

import hostile

MiB = 1 << 20


def raises_schema(fn, *args, **kwargs):
    with pytest.raises(TessaryError) as err:
        fn(*args, **kwargs)
    assert err.value.code == "SchemaViolation"
    return err.value.message


# ---- peak memory of a read, in a child process ----

CHILD = textwrap.dedent(r"""
    import json, resource, sys
    def hwm():
        # The peak of this process image: ru_maxrss would carry the parent's peak across exec.
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    limit = int(sys.argv[3])
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import tessary
    data = open(sys.argv[1], "rb").read()
    args, kwargs = json.loads(sys.argv[2])
    base = hwm()
    try:
        out = tessary.parse(data, *args, **kwargs)
        result = len(out.encode())
        del out
    except BaseException as e:
        result = "%s: %s" % (type(e).__name__, getattr(e, "message", e))
    peak = hwm()
    print(json.dumps({"base": base, "peak": peak, "result": result}))
""")


def read_in_child(tmp_path, data, *args, limit=0, **kwargs):
    path = tmp_path / "book.xlsx"
    path.write_bytes(data)
    done = subprocess.run([sys.executable, "-c", CHILD, str(path), json.dumps([args, kwargs]), str(limit)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def assert_peak_within_budget(got, used=0):
    """Peak above the interpreter's own start within 3 x max(text returned, members read) + 64 MiB."""
    assert isinstance(got["result"], int), got["result"]
    grown = got["peak"] - got["base"]
    assert grown <= 3 * max(got["result"], used) + 64 * MiB, (grown / MiB, got["result"] / MiB)


# ---- the package directory ----


@pytest.mark.parametrize("entries,size", [(1000, 45_000), (150, MiB)])
def test_directory_entries_naming_one_member_are_refused(entries, size):
    data = hostile.shared_member(entries, size)
    assert raises_schema(tessary.parse, data) == "malformed OPC zip container"
    # Each entry alone is a good package.
    assert json.loads(tessary.parse(hostile.shared_member(1, size)))["sheets"][0]["rows"] == [[1.0]]


def test_unused_members_are_never_inflated(tmp_path):
    got = read_in_child(tmp_path, hostile.zeros_member())
    assert got["result"] == len('{"sheets":[{"name":"S1","rows":[[1.0]]}]}')
    assert got["peak"] - got["base"] < 64 * MiB
    # A damaged member that is never read does not fail the read either.
    broken = hostile.raw_zip(hostile.minimal_parts() + [("xl/media/a.png", 8, b"\xff\xff\xff", 99)])
    assert tessary.parse(broken) == '{"sheets":[{"name":"S1","rows":[[1.0]]}]}'


# ---- padding held as counts ----


def test_far_rows_print_in_full_from_a_small_model(tmp_path):
    data = hostile.far_rows(sheets=3)
    book = json.loads(tessary.parse(data))
    assert [s["name"] for s in book["sheets"]] == ["S1", "S2", "S3"]
    for sheet in book["sheets"]:
        assert len(sheet["rows"]) == 1048576
        assert sheet["rows"][-1] == [1.0] and all(r == [] for r in sheet["rows"][:-1])
    assert tessary.parse(data, "csv", "S2") == "\n" * 1048575 + "1\n"
    got = read_in_child(tmp_path, hostile.far_rows(sheets=20))
    sheets = [f'{{"name":"S{i}","rows":[' + "[]," * 1048575 + "[1.0]]}" for i in range(1, 21)]
    assert got["result"] == len('{"sheets":[' + ",".join(sheets) + "]}")
    assert_peak_within_budget(got)
    # One sheet's CSV out of 200 such sheets: 1 MiB of text (the empty rows of every sheet were
    # once held row by row, 1.6 GB).
    got = read_in_child(tmp_path, hostile.far_rows(sheets=200), "csv", "S7")
    assert got["result"] == 1048576 + 1
    assert_peak_within_budget(got)


def test_far_columns_print_in_full_from_a_small_model(tmp_path):
    data = hostile.far_columns(rows=4)
    assert json.loads(tessary.parse(data))["sheets"][0]["rows"] == [[None] * 16384] * 4
    assert tessary.parse(data, "csv") == ("," * 16383 + "\n") * 4
    assert tessary.parse(data, "md").splitlines()[1] == "|" + " --- |" * 16384
    got = read_in_child(tmp_path, hostile.far_columns(rows=300))
    assert got["result"] == len('{"sheets":[{"name":"S1","rows":[]}]}') + 300 * (5 * 16384 + 1) + 299
    assert_peak_within_budget(got)
    # As CSV, 3000 such rows are 47 MiB of text (their Empty cells were once 16 bytes each, 750 MiB).
    got = read_in_child(tmp_path, hostile.far_columns(rows=3000), "csv")
    assert got["result"] == 3000 * 16384
    assert_peak_within_budget(got)


def test_one_long_shared_string_is_not_copied_per_cell(tmp_path):
    got = read_in_child(tmp_path, hostile.repeated_shared_string(cells=100, size=MiB), "csv")
    assert got["result"] == 100 * MiB + 99 + 1
    assert_peak_within_budget(got)


def test_a_table_too_large_to_hold_fails_at_once(tmp_path):
    # 1,048,576 rows of 16,384 columns: some 50 GB of Markdown, refused by max_cells, and without a
    # limit a MemoryError before the memory is used (the child may have 1 GiB of address space).
    data = hostile.markdown_corner()
    assert raises_schema(tessary.parse, data, "md", max_cells=10**9) == (
        "grid of 17179869184 cells exceeds max_cells=1000000000")
    got = read_in_child(tmp_path, data, "md", limit=1 << 30)
    assert got["result"].startswith("MemoryError")


# ---- max_cells ----


def test_max_cells_counts_what_the_text_prints():
    # S1: a 2 x 3 grid with a blank row before it, ragged; S2: one cell.
    rows = '<row r="2"><c r="C2"><v>1</v></c></row><row r="3"><c><v>2</v></c></row>'
    data = hostile.xlsx([
        ("xl/workbook.xml", hostile.workbook_xml(["S1", "S2"])),
        ("xl/_rels/workbook.xml.rels", hostile.rels_xml(["worksheets/sheet1.xml", "worksheets/sheet2.xml"])),
        ("xl/worksheets/sheet1.xml", hostile.sheet_xml(rows)),
        ("xl/worksheets/sheet2.xml", hostile.sheet_xml('<row><c><v>3</v></c></row>')),
    ])
    # JSON prints every sheet: S1 has an empty row (counted as one cell), 3 cells, 1 cell; S2 one.
    # CSV prints the chosen sheet the same way; Markdown prints it 3 wide on every row.
    cases = [((), 6), (("json",), 6), (("csv",), 5), (("csv", "S2"), 1), (("md",), 9), (("md", "S2"), 1)]
    for args, cells in cases:
        full = tessary.parse(data, *args)
        assert tessary.parse(data, *args, max_cells=cells) == full
        assert tessary.parse(data, *args, max_cells=None) == full
        assert raises_schema(tessary.parse, data, *args, max_cells=cells - 1) == (
            f"grid of {cells} cells exceeds max_cells={cells - 1}")
    assert tessary.parse(data, max_cells=2**64) == tessary.parse(data)
    empty = hostile.book("")
    assert tessary.parse(empty, max_cells=0) == '{"sheets":[{"name":"S1","rows":[]}]}'


class Index:
    def __index__(self):
        return 3


MAX_CELLS_ERRORS = [
    (True, TypeError, "argument 'max_cells': 'bool' object cannot be converted to 'PyLong'"),
    ("5", TypeError, "argument 'max_cells': 'str' object cannot be converted to 'PyLong'"),
    (5.0, TypeError, "argument 'max_cells': 'float' object cannot be converted to 'PyLong'"),
    (-1, ValueError, "argument 'max_cells': must be None or a non-negative integer, not -1"),
    (-(2**70), ValueError, "argument 'max_cells': must be None or a non-negative integer, not "
                           "-1180591620717411303424"),
]


@pytest.mark.parametrize("value,error,message", MAX_CELLS_ERRORS)
def test_max_cells_argument(value, error, message):
    data = hostile.book('<row><c><v>1</v></c></row>')
    with pytest.raises(error) as err:
        tessary.parse(data, max_cells=value)
    assert str(err.value) == message
    assert tessary.parse(data, max_cells=Index()) == tessary.parse(data)


# ---- encodings ----


def utf16_book(codec, bom, declared="UTF-16"):
    def part(text):
        text = text.replace('encoding="UTF-8"', f'encoding="{declared}"')
        return bom + text.encode(codec)
    return hostile.xlsx([
        ("xl/workbook.xml", part(hostile.workbook_xml(["\u00c9t\u00e9"]))),
        ("xl/_rels/workbook.xml.rels", part(hostile.rels_xml(["worksheets/sheet1.xml"]))),
        ("xl/worksheets/sheet1.xml", part(hostile.sheet_xml(
            '<row><c t="s"><v>0</v></c><c t="inlineStr"><is><t>\u6771\U0001F600</t></is></c></row>'))),
        ("xl/sharedStrings.xml", part(hostile.shared_strings_xml(["caf\u00e9"]))),
    ])


def test_utf16_parts_are_read():
    want = '{"sheets":[{"name":"\u00c9t\u00e9","rows":[["caf\u00e9","\u6771\U0001F600"]]}]}'
    assert tessary.parse(utf16_book("utf-8", b"", "UTF-8")) == want
    assert tessary.parse(utf16_book("utf-16-le", b"\xff\xfe")) == want
    assert tessary.parse(utf16_book("utf-16-be", b"\xfe\xff")) == want
    assert tessary.parse(utf16_book("utf-16-le", b"")) == want  # "<?" in UTF-16 without a mark


@pytest.mark.parametrize("declared", ["ISO-8859-1", "windows-1252", "Shift_JIS"])
def test_other_encodings_are_refused(declared):
    assert raises_schema(tessary.parse, utf16_book("utf-8", b"", declared)) == (
        "not an .xlsx (an XML part in an encoding other than UTF-8 or UTF-16)")


# ---- NaN and infinities ----


def test_non_finite_numbers_read_as_blank_cells():
    data = hostile.book('<row><c><v>1</v></c><c><v>NaN</v></c><c><v>-INF</v></c><c><v>inf</v></c>'
                        '<c><v>1e400</v></c><c><v>nan</v></c><c><v>2</v></c></row>')
    assert json.loads(tessary.parse(data))["sheets"][0]["rows"] == [[1.0, None, None, None, None, None, 2.0]]
    typed = tessary.parse(data, typed=True)
    assert json.loads(typed)["sheets"][0]["rows"][0]["cells"][1:6] == [{"type": "blank"}] * 5
    assert tessary.parse(data, "csv") == "1,,,,,,2\n"
    assert tessary.parse(data, "md") == "| 1 |  |  |  |  |  | 2 |\n" + "|" + " --- |" * 7 + "\n"
    # The typed text writes back, and reads back the same.
    assert tessary.parse(tessary.write_from_json(typed), typed=True) == typed


# ---- Python objects whose length lies ----


class LongSequence(collections.abc.Sequence):
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i < 2:
            return {"type": "string", "value": "a"}
        raise IndexError("no item %d" % i)


CHILD_WRITE = textwrap.dedent(r"""
    import collections.abc, json, sys
    import tessary
    def hwm():
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    class LongSequence(collections.abc.Sequence):
        def __len__(self):
            return int(sys.argv[1])
        def __getitem__(self, i):
            if i < 2:
                return {"type": "string", "value": "a"}
            raise IndexError("no item %d" % i)
    base = hwm()
    try:
        tessary.write({"sheets": [{"name": "S", "rows": [{"cells": LongSequence()}]}]})
        result = "ok"
    except BaseException as e:
        result = "%s: %s" % (type(e).__name__, getattr(e, "message", e))
    peak = hwm()
    print(json.dumps({"grown": peak - base, "result": result}))
""")


@pytest.mark.parametrize("n", [10**7, 2**62])
def test_a_claimed_length_is_not_reserved(n):
    done = subprocess.run([sys.executable, "-c", CHILD_WRITE, str(n)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["result"] == "TessaryError: IndexError: no item 2"
    assert got["grown"] < 64 * MiB


def test_a_length_beyond_the_platform_is_a_schema_error():
    cells = LongSequence(2**63)
    message = raises_schema(tessary.write, {"sheets": [{"name": "S", "rows": [{"cells": cells}]}]})
    assert message.startswith("OverflowError: ")


# ---- exceptions that are not about the data ----


class Stop(BaseException):
    pass


PASS_THROUGH = [KeyboardInterrupt("ctrl-c"), SystemExit(3), MemoryError("out"), Stop("custom"),
                GeneratorExit()]


def raising(exc, where):
    """An object whose `where` raises `exc`."""
    if where == "len":
        class Obj(collections.abc.Sequence):
            def __len__(self):
                raise exc

            def __getitem__(self, i):
                return 0
    elif where == "item":
        class Obj(collections.abc.Sequence):
            def __len__(self):
                return 1

            def __getitem__(self, i):
                raise exc
    elif where == "keys":
        class Obj(collections.abc.Mapping):
            def __len__(self):
                return 1

            def __iter__(self):
                raise exc

            def __getitem__(self, k):
                return 0
    elif where == "iter":
        class Obj(frozenset):
            def __iter__(self):
                raise exc
    return Obj()


@pytest.mark.parametrize("exc", PASS_THROUGH, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("where", ["len", "item", "keys", "iter"])
def test_interrupts_pass_through_value_conversions(exc, where):
    bad = raising(exc, where)
    cell = {"type": "string", "value": "a", "note": bad}
    wb = {"sheets": [{"name": "S", "rows": [{"cells": [cell]}]}]}
    calls = [
        lambda: tessary.write(wb),
        lambda: tessary.write_full(wb),
        lambda: tessary.write_from_json(wb),
        lambda: tessary.write_rows({"rows": [{"cells": [cell]}]}),
        lambda: tessary.create_writer().start_sheet({"name": "S", "x": bad}),
        lambda: tessary.create_writer().write_row({"cells": [cell]}),
    ]
    for call in calls:
        with pytest.raises(type(exc)) as err:
            call()
        assert err.value is exc


class RaisingSpec(dict):
    def __init__(self, exc, key, **kv):
        super().__init__(**kv)
        self.exc, self.key = exc, key

    def __getitem__(self, k):
        if k == self.key:
            raise self.exc
        return super().__getitem__(k)


class RaisingNumber:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc

    def __float__(self):
        raise self.exc


@pytest.mark.parametrize("exc", PASS_THROUGH, ids=lambda e: type(e).__name__)
def test_interrupts_pass_through_typed_tables(exc):
    cases = [
        ([RaisingSpec(exc, "type")], [[1]]),
        ([RaisingSpec(exc, "format", type="number")], [[1]]),
        ([{"type": "number", "format": raising(exc, "item")}], [[1]]),
        ([RaisingSpec(exc, "decimals", type="percent")], [[1]]),
        ([{"type": "percent", "decimals": RaisingNumber(exc)}], [[1]]),
        ([RaisingSpec(exc, "currency", type="currency")], [[1]]),
        ([{"type": "currency", "currency": raising(exc, "keys")}], [[1]]),
        ([{"type": "number"}], [[RaisingNumber(exc)]]),
        ([{"type": "currency", "currency": {"code": "USD"}}], [[RaisingNumber(exc)]]),
    ]
    for columns, rows in cases:
        w = tessary.create_writer()
        w.start_sheet({"name": "S"})
        with pytest.raises(type(exc)) as err:
            w.write_table(columns, rows)
        assert err.value is exc


class LoudStr(Exception):
    def __str__(self):
        raise KeyboardInterrupt("while reporting")


def test_an_interrupt_while_an_error_is_reported_passes_through():
    cell = {"type": "string", "value": "a", "note": raising(LoudStr(), "item")}
    with pytest.raises(KeyboardInterrupt) as err:
        tessary.write({"sheets": [{"name": "S", "rows": [{"cells": [cell]}]}]})
    assert str(err.value) == "while reporting"


def test_ordinary_exceptions_still_read_as_schema_errors():
    cell = {"type": "string", "value": "a", "note": raising(ValueError("bad"), "item")}
    wb = {"sheets": [{"name": "S", "rows": [{"cells": [cell]}]}]}
    assert raises_schema(tessary.write, wb) == "ValueError: bad"
    w = tessary.create_writer()
    w.start_sheet({"name": "S"})
    # A failing lenient lookup is no error: the format is left out.
    w.write_table([RaisingSpec(ValueError("x"), "format", type="number")], [[1]])
    assert raises_schema(w.write_table, [RaisingSpec(ValueError("x"), "type")], []) == (
        "column spec needs a 'type'")
