"""Small packages that make a reader pay far more than they hold: directory entries that all name
one member, an unused member of zeros, far rows and columns, one long shared string used over and
over. Built here in a few milliseconds; the tests and bench/bench_untrusted.py share them."""
import hashlib
import io
import struct
import zipfile
import zlib

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
SHEET_REL = REL_NS + "/worksheet"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def workbook_xml(names):
    sheets = "".join(
        f'<sheet name="{name}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, name in enumerate(names)
    )
    return f'{DECLARATION}<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets>{sheets}</sheets></workbook>'


def rels_xml(targets):
    rels = "".join(
        f'<Relationship Id="rId{i + 1}" Type="{SHEET_REL}" Target="{t}"/>' for i, t in enumerate(targets)
    )
    return f'{DECLARATION}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>'


def sheet_xml(rows):
    return f'{DECLARATION}<worksheet xmlns="{MAIN_NS}"><sheetData>{rows}</sheetData></worksheet>'


def shared_strings_xml(texts):
    items = "".join(f"<si><t>{t}</t></si>" for t in texts)
    return f'{DECLARATION}<sst xmlns="{MAIN_NS}" count="{len(texts)}" uniqueCount="{len(texts)}">{items}</sst>'


def xlsx(members):
    """A deflated package of (name, text or bytes) members, in order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def book(rows, sheets=1, shared=None, extra=()):
    """A workbook of `sheets` sheets that all read one worksheet part holding `rows`."""
    members = [
        ("xl/workbook.xml", workbook_xml([f"S{i + 1}" for i in range(sheets)])),
        ("xl/_rels/workbook.xml.rels", rels_xml(["worksheets/sheet1.xml"] * sheets)),
        ("xl/worksheets/sheet1.xml", sheet_xml(rows)),
    ]
    if shared is not None:
        members.append(("xl/sharedStrings.xml", shared_strings_xml(shared)))
    return xlsx(members + list(extra))


def noise(size):
    """`size` bytes that do not compress, the same every time."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(i.to_bytes(8, "little")).digest()
        i += 1
    return bytes(out[:size])


def deflate_raw(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def zeros_stream(total, chunk=1 << 20):
    """A raw DEFLATE stream of `total` zero bytes (a multiple of `chunk`) made of one compressed
    chunk repeated: each ends in a full flush, so it is byte-aligned and needs nothing before it."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = z.compress(bytes(chunk)) + z.flush(zlib.Z_FULL_FLUSH)
    return piece * (total // chunk) + b"\x03\x00"  # a final, empty fixed-code block


def raw_zip(members, aliases=()):
    """A package written field by field (APPNOTE 4.3). `members` are (name, method, data as stored,
    declared size); `aliases` are (name, index) pairs: further directory entries naming the local
    header of member `index`."""
    out = bytearray()
    offsets = []
    for name, method, data, declared in members:
        name = name.encode()
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, 0, len(data), declared,
                           len(name), 0)
        out += name + data
    directory = bytearray()
    entries = [(m[0], i) for i, m in enumerate(members)] + list(aliases)
    for name, i in entries:
        _, method, data, declared = members[i]
        name = name.encode()
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, 0,
                                 len(data), declared, len(name), 0, 0, 0, 0, 0, offsets[i])
        directory += name
    start = len(out)
    out += directory
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), start, 0)
    return bytes(out)


def minimal_parts(rows='<row r="1"><c r="A1"><v>1</v></c></row>'):
    """The three parts of a one-sheet workbook, as raw_zip members, stored."""
    return [
        (name, 0, text.encode(), len(text.encode()))
        for name, text in [
            ("xl/workbook.xml", workbook_xml(["S1"])),
            ("xl/_rels/workbook.xml.rels", rels_xml(["worksheets/sheet1.xml"])),
            ("xl/worksheets/sheet1.xml", sheet_xml(rows)),
        ]
    ]


# ---- the reproducers ----


def shared_member(entries=1000, compressed=45_000):
    """`entries` directory entries that all name one deflated member of `compressed` bytes, each
    declaring it 32 times larger than it is."""
    data = deflate_raw(noise(compressed))
    members = minimal_parts() + [("xl/media/image0.png", 8, data, 32 * len(data))]
    last = len(members) - 1
    return raw_zip(members, [(f"xl/media/image{i}.png", last) for i in range(1, entries)])


def zeros_member(total=3900 << 20):
    """An unused member of `total` zero bytes beside a one-cell workbook."""
    stream = zeros_stream(total)
    return raw_zip(minimal_parts() + [("xl/media/image1.png", 8, stream, total & 0xFFFFFFFF)])


def far_rows(sheets=200):
    """`sheets` sheets reading one part whose only row is the last the format allows."""
    return book('<row r="1048576"><c r="A1048576"><v>1</v></c></row>', sheets=sheets)


def far_columns(rows=3000):
    """`rows` rows, each holding one empty cell in the last column the format allows."""
    return book('<row><c r="XFD1"/></row>' * rows)


def markdown_corner():
    """A cell in the last column of the first row and one in the last row: as a Markdown table,
    1,048,576 rows of 16,384 columns."""
    return book('<row r="1"><c r="XFD1"><v>1</v></c></row><row r="1048576"><c r="A1048576"><v>2</v></c></row>')


def repeated_shared_string(cells=3000, size=1 << 20):
    """One shared string of `size` bytes used by `cells` cells."""
    return book("<row>" + '<c t="s"><v>0</v></c>' * cells + "</row>", shared=["x" * size])


REPRODUCERS = {
    "shared member x1000 (45 KB)": lambda: shared_member(1000, 45_000),
    "shared member x150 (1 MiB)": lambda: shared_member(150, 1 << 20),
    "unused 3.9 GiB of zeros": zeros_member,
    "200 sheets at row 1048576": far_rows,
    "3000 rows at XFD": far_columns,
    "Markdown 1048576 x 16384": markdown_corner,
    "1 MiB shared string x3000": repeated_shared_string,
}
