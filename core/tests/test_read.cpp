// The workbook parser on small packages built here: a stored ZIP writer of a few lines (and zlib for
// deflated members), hand-written SpreadsheetML parts, results read out as grid JSON.
#include "parse/read.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "helpers.h"
#include "parse/serialize.h"

namespace tessary::parse {
namespace {

using tessary::testing::expect_bytes;

// ---- a minimal ZIP writer (APPNOTE 4.3): local headers, central directory, end record ----

void put16(std::string& out, uint32_t v) {
    // Appends the low byte first, as ZIP stores every field little-endian: put16(out, 0x0403)
    // appends 0x03 then 0x04.
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Writes the low half first, so the four bytes come out little-endian: 0x04034B50 becomes 50 4B 03
// 04, the "PK\3\4" local header signature.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One archive entry. With deflate set, it is written with method 8 and a raw deflate body;
// otherwise with method 0 and data stored as is.
struct Member {
    std::string name;
    std::string data;
    bool deflate = false;
};

// Compresses with zlib at level 6. A negative windowBits of -15 gives a raw deflate stream with no
// zlib header or trailer, which is the form ZIP method 8 expects.
std::string raw_deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized from deflateBound plus slack so that the single Z_FINISH call below can
    // finish the stream in one pass.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes each member as a local header, its name and its body into out, and in the same pass
// builds the matching central directory entry in dir. dir is then appended, followed by the end
// record. No extra fields, comments, flags or timestamps are written.
std::string zip_of(const std::vector<Member>& members) {
    std::string out, dir;
    for (const Member& m : members) {
        std::string body = m.deflate ? raw_deflate(m.data) : m.data;
        // The CRC-32 and the uncompressed size come from the original data, while the compressed
        // size comes from body, as ZIP requires for both methods.
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        // Taken before the header is written, so the central directory entry points at the start
        // of this member's local header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034B50);
        // Version needed 20, then flags 0 and the method; the put32 of zero below covers
        // modification time and date together.
        put16(out, 20);
        put16(out, 0);
        put16(out, m.deflate ? 8 : 0);
        put32(out, 0);
        put32(out, crc);
        // Compressed size, then uncompressed size; they are equal for stored members.
        put32(out, static_cast<uint32_t>(body.size()));
        put32(out, static_cast<uint32_t>(m.data.size()));
        put16(out, static_cast<uint32_t>(m.name.size()));
        put16(out, 0);
        out += m.name;
        out += body;
        // The central directory header fields, in order: version made by and needed, flags,
        // method, time and date, CRC, both sizes, and the name, extra and comment lengths. Then
        // disk start, internal attributes, the four-byte external attributes, and the local header
        // offset.
        put32(dir, 0x02014B50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, m.deflate ? 8 : 0);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, static_cast<uint32_t>(body.size()));
        put32(dir, static_cast<uint32_t>(m.data.size()));
        put16(dir, static_cast<uint32_t>(m.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += m.name;
    }
    // The directory starts right after the last local entry.
    uint32_t dir_offset = static_cast<uint32_t>(out.size());
    out += dir;
    // The end of central directory record: signature, two zero disk numbers, entry counts for this
    // disk and in total, directory size and offset, and a zero comment length. With no members it
    // is 22 bytes, the size checked in ReadErrors.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(members.size()));
    put16(out, static_cast<uint32_t>(members.size()));
    put32(out, static_cast<uint32_t>(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

// ---- SpreadsheetML parts ----

const char* const WORKBOOK_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// Sheet i gets sheetId i+1 and r:id "rId{i+1}", so it pairs by position with target i of rels_xml.
// extra lands right after the workbook start tag, ahead of sheets, which is where Date1904System
// puts workbookPr.
std::string workbook_xml(const std::vector<std::string>& names, std::string_view extra = "") {
    std::string x = WORKBOOK_HEAD;
    x += extra;
    x += "<sheets>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        x += "<sheet name=\"" + names[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
             std::to_string(i + 1) + "\"/>";
    }
    x += "</sheets></workbook>";
    return x;
}

// Relationship i gets Id "rId{i+1}". Targets are pasted in without escaping.
std::string rels_xml(const std::vector<std::string>& targets) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        x += "<Relationship Id=\"rId" + std::to_string(i + 1) +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"" + targets[i] + "\"/>";
    }
    return x + "</Relationships>";
}

// data is pasted inside sheetData unescaped, so cases can hand in broken or prefixed markup.
std::string sheet_xml(std::string_view data) {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/"
           "spreadsheetml/2006/main\"><sheetData>" + std::string(data) + "</sheetData></worksheet>";
}

// Styles whose cellXfs are xf elements with the given numFmtIds, and custom formats 164, 165, ...
std::string styles_xml(const std::vector<std::string>& codes, const std::vector<int>& xf_ids) {
    // Custom formats are numbered from 164 by index: codes {"a","b"} become 164 and 165. Codes go
    // into the attribute raw, so callers escape quotes themselves, as DateStylesFromCellFormats
    // does with &quot;.
    std::string x = "<styleSheet><numFmts count=\"" + std::to_string(codes.size()) + "\">";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        x += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"" + codes[i] + "\"/>";
    }
    // A cellStyleXfs entry with built-in 14 sits ahead of cellXfs. Only the cellXfs entries, in
    // order, are the indexes a cell's s picks.
    x += "</numFmts><cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>";
    for (int id : xf_ids) x += "<xf numFmtId=\"" + std::to_string(id) + "\" fontId=\"0\"/>";
    return x + "</cellXfs></styleSheet>";
}

// An empty shared or styles string leaves that member out of the package entirely.
struct Parts {
    std::string sheet_data;          // inside sheetData of the one sheet "S"
    std::string shared;              // whole sharedStrings part, or none
    std::string styles;              // whole styles part, or none
    std::string workbook_extra;      // inside workbook before sheets
};

// Always one sheet "S" at rId1 pointing to worksheets/sheet1.xml. "[Content_Types].xml" is only a
// bare Types element.
std::string package(const Parts& p) {
    std::vector<Member> m = {
        {"[Content_Types].xml", "<Types/>"},
        {"xl/workbook.xml", workbook_xml({"S"}, p.workbook_extra)},
        {"xl/_rels/workbook.xml.rels", rels_xml({"worksheets/sheet1.xml"})},
        {"xl/worksheets/sheet1.xml", sheet_xml(p.sheet_data), true},
    };
    // Shared strings are deflated while styles are stored, so both member methods are read in the
    // same package.
    if (!p.shared.empty()) m.push_back({"xl/sharedStrings.xml", p.shared, true});
    if (!p.styles.empty()) m.push_back({"xl/styles.xml", p.styles});
    return zip_of(m);
}

// The span views the string's own bytes for the duration of the call.
Result<ParsedWorkbook, ReadError> parse_str(const std::string& bytes) {
    return parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The rows of the only sheet as grid JSON.
std::string rows_of(const Parts& p) {
    auto r = parse_str(package(p));
    if (!r.ok()) return "error: " + std::string(message(r.error()));
    std::string json = to_json_grid(r.value());
    const std::string head = "{\"sheets\":[{\"name\":\"S\",\"rows\":";
    // A prefix check; on a mismatch the whole JSON is returned, so a failing case prints it in
    // full.
    if (json.rfind(head, 0) != 0) return json;
    return json.substr(head.size(), json.size() - head.size() - 3);
}

// ---- failures ----

TEST(Parse, ReadErrors) {
    // A ZIP with no members is only its 22-byte end record.
    std::string empty_zip = zip_of({});
    ASSERT_EQ(empty_zip.size(), 22u);
    struct Case {
        std::string bytes;
        ReadError want;
    };
    // Empty input and a bare end signature are BadZip. A valid archive without the exact member
    // name "xl/workbook.xml", including a different case or a leading slash, is NotXlsx.
    const Case cases[] = {
        {"", ReadError::BadZip},
        {"PK\x05\x06", ReadError::BadZip},
        {empty_zip, ReadError::NotXlsx},
        {zip_of({{"xl/Workbook.xml", workbook_xml({"S"})}}), ReadError::NotXlsx},
        {zip_of({{"/xl/workbook.xml", workbook_xml({"S"})}}), ReadError::NotXlsx},
    };
    // Errors are compared through message(), so a mismatch prints readable text.
    for (const Case& c : cases) {
        auto r = parse_str(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(message(r.error()), message(c.want)) << c.bytes.size();
    }
}

// ---- cells ----

struct CellCase {
    std::string_view data, want;
};
// Each data string goes inside sheetData of the one sheet, and want is its rows as grid JSON. A
// reference behind the current column does not move back: A1 after B1 lands in the third column. A
// self-closing row r="2" adds nothing, while an empty row element with r="2" gives two rows.
const CellCase CELLS[] = {
    // padding and placement
    {"<row><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>3</v></c></row>", "[[1.0,null,3.0]]"},
    {"<row r=\"5\"><c r=\"D5\"><v>4</v></c></row>", "[[],[],[],[],[null,null,null,4.0]]"},
    {"<row><c r=\"B1\"><v>2</v></c><c r=\"A1\"><v>1</v></c></row>", "[[null,2.0,1.0]]"},
    {"<row><c><v>1</v></c><c><v>2</v></c><c r=\"b1\"><v>3</v></c></row>", "[[1.0,2.0,3.0]]"},
    {"<row><c r=\"1\"><v>1</v></c><c r=\"$B$1\"><v>2</v></c></row>", "[[1.0,2.0]]"},
    {"<row><c r=\"A1\"/><c r=\"C1\"></c></row>", "[[null,null,null]]"},
    // rows keep their places
    {"<row r=\"1\"><c><v>1</v></c></row><row r=\"3\"><c><v>3</v></c></row>", "[[1.0],[],[3.0]]"},
    {"<row r=\"2\"/>", "[]"},
    {"<row r=\"2\"></row>", "[[],[]]"},
    {"<row r=\"2\"></row><row r=\"2\"></row><row r=\"1\"></row><row></row>", "[[],[],[],[],[]]"},
    {"<row r=\"x\"></row><row r=\"0\"></row><row r=\"1048577\"></row>", "[[],[],[]]"},
    {"<row><c><v>1</v></c></row><row><c><v>2</v></c>", "[[1.0]]"},
    {"<row><c><v>1</v></c><row><c><v>2</v></c></row>", "[[2.0]]"},
    // columns beyond XFD are dropped
    {"<row><c r=\"XFD1\"><v>1</v></c><c r=\"XFE1\"><v>2</v></c><c r=\"AAAAAAAAAAAA1\"><v>3</v></c>"
     "<c><v>4</v></c></row>",
     "(16383 nulls, then 1.0 and 4.0: built below)"},
    // value kinds
    {"<row><c t=\"b\"><v>1</v></c><c t=\"b\"><v>true</v></c><c t=\"b\"><v>0</v></c><c t=\"b\"/></row>",
     "[[true,false,false,false]]"},
    {"<row><c><v> 1</v></c><c t=\"d\"><v>2024-01-31</v></c><c t=\"e\"><v>#N/A</v></c>"
     "<c t=\"n\"><v>-1.5E3</v></c><c t=\"zz\"><v>+7</v></c><c><v>1e400</v></c><c><v>-INF</v></c>"
     "<c><v>nan</v></c><c><v>nan(1)</v></c><c><v>0x10</v></c><c><v>.5</v></c><c><v>+-1</v></c></row>",
     "[[\" 1\",\"2024-01-31\",\"#N/A\",-1500.0,7.0,null,null,null,\"nan(1)\",\"0x10\",0.5,\"+-1\"]]"},
    {"<row><c t=\"str\"><f>A1</f><v>x_x000D_y</v></c><c t=\"e\"><v>_x0041_</v></c></row>",
     "[[\"x\\ry\",\"_x0041_\"]]"},
    // an empty string stays a string; a text cell without any text is blank
    {"<row><c t=\"str\"><v></v></c><c t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>"
     "<c t=\"inlineStr\"><is><t/></is></c><c t=\"inlineStr\"><is></is></c><c t=\"inlineStr\"/>"
     "<c t=\"str\"><f>A1</f></c><c t=\"e\"><v></v></c><c><v></v></c></row>",
     "[[\"\",\"\",\"\",null,null,null,null,null]]"},
    {"<row><c t=\"inlineStr\"><is><r><t>ab</t></r><r><t xml:space=\"preserve\"> cd</t></r></is></c></row>",
     "[[\"ab cd\"]]"},
    {"<row><c t=\"inlineStr\"><is><t>\xe6\x9d\xb1</t><rPh sb=\"0\" eb=\"1\"><t>\xe3\x83\x88</t></rPh></is></c></row>",
     "[[\"\xe6\x9d\xb1\"]]"},
    {"<row><c t=\"inlineStr\"><is><t><![CDATA[a<b&amp;]]></t></is></c><c t=\"inlineStr\"><is><t>&lt;&#x41;</t></is></c></row>",
     "[[\"a<b&amp;\",\"<A\"]]"},
    {"<row><c><v>1</v><!-- a>b --></c><?pi x>y?><c><v>2</v></c></row >", "[[1.0,2.0]]"},
    // prefixed SpreadsheetML
    {"<x:row r=\"2\"><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c><x:c><x:v>1</x:v></x:c></x:row>",
     "[[],[null,\"p\",1.0]]"},
    // malformed markup is read, never fatal
    {"<row><c><v>1", "[]"},
    {"<row><c r=\"A1\"><v>1</v></c></row><row><c r=\"A", "[[1.0]]"},
    {"</c></v></row><row><c t=\"s\"><v>0</v></c></row>", "[[],[null]]"},
};

// The XFD case expects a row too long to write inline, so its want is built here: 16383 nulls,
// then 1.0 and 4.0.
TEST(Parse, CellsAndRows) {
    for (const CellCase& c : CELLS) {
        std::string want(c.want);
        if (c.data.find("XFD1") != std::string_view::npos) {
            want = "[[";
            for (int i = 0; i < 16383; ++i) want += "null,";
            want += "1.0,4.0]]";
        }
        // Aggregate order is sheet_data, shared, styles, workbook_extra, so only the sheet part
        // varies and no shared strings or styles member is written.
        std::string got = rows_of({std::string(c.data), "", "", ""});
        // EXPECT_TRUE with both sides cut to 300 characters keeps the 16k-entry XFD row from
        // flooding the failure output.
        EXPECT_TRUE(got == want) << c.data << "\n  got:  " << got.substr(0, 300)
                                 << "\n  want: " << want.substr(0, 300);
    }
}

// ---- shared strings ----

TEST(Parse, SharedStrings) {
    // Seven si items give indexes 0 to 6. The empty si is "", rich runs join into "rich", and the
    // rPh phonetic text is dropped. In _xHHHH_ escapes, _x000D__x000A_ becomes CR LF, _x005F_
    // yields a literal "_", and a surrogate pair joins into one emoji. A lone surrogate, non-hex
    // digits and short forms stay as written. A prefixed x:si still counts.
    Parts p;
    p.shared =
        "<sst count=\"7\" uniqueCount=\"7\">"
        "<si><t>zero</t></si>"
        "<si/>"
        "<si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r></si>"
        "<si><t>\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd</t><rPh sb=\"0\" eb=\"3\"><t>\xe3\x83\x88\xe3\x82\xa6</t></rPh>"
        "<phoneticPr fontId=\"1\"/></si>"
        "<si><t>a_x000D__x000A_b _x005F_x0041_ _xD83D__xDE00_ _xD83D_ _x12G4_ _x41_</t></si>"
        "<si><t xml:space=\"preserve\">  sp  </t></si>"
        "<x:si><x:t>pre</x:t></x:si>"
        "</sst>";
    // Index 7 is out of range and gives null, and "+0" reads as index 0. The empty value, -1 and
    // 2^64 also give null.
    p.sheet_data =
        "<row>"
        "<c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c>"
        "<c t=\"s\"><v>4</v></c><c t=\"s\"><v>5</v></c><c t=\"s\"><v>6</v></c>"
        "<c t=\"s\"><v>7</v></c><c t=\"s\"><v>+0</v></c><c t=\"s\"><v></v></c><c t=\"s\"><v>-1</v></c>"
        "<c t=\"s\"><v>18446744073709551616</v></c>"
        "</row>";
    expect_bytes(rows_of(p),
                 "[[\"zero\",\"\",\"rich\",\"\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\","
                 "\"a\\r\\nb _x0041_ \xf0\x9f\x98\x80 _xD83D_ _x12G4_ _x41_\",\"  sp  \",\"pre\","
                 "null,\"zero\",null,null,null]]");
}

// ---- dates ----

struct CodeCase {
    std::string_view code;
    bool date;
};
// Year, month, day, hour and second letters in either case mark a date. Quoted text,
// backslash-escaped characters and bracketed sections such as [Red] or [$-409] do not count, and
// an unterminated quote or bracket hides the rest. Elapsed codes [h] and [mm], and mm:ss, are not
// dates.
constexpr CodeCase CODES[] = {
    {"yyyy-mm-dd", true},
    {"d/m", true},
    {"h:mm", true},
    {"HH:MM:SS", true},
    {"mmm YYYY", true},
    {"[h]:mm", false},
    {"[mm]:ss", false},
    {"0.00", false},
    {"#,##0.00;[Red]-#,##0.00", false},
    {"\"$\"#,##0.00;[Red](\"$\"#,##0.00)", false},
    {"\"USD \"#,##0.00", false},
    {"#,##0.00\"\xe2\x82\xac\"", false},
    {"0\\d", false},
    {"\"day\"0", false},
    {"[$-409]d-mmm", true},
    {"[Red]yyyy", true},
    {"\"unterminated d", false},
    {"[unterminated d", false},
    {"mm:ss", false},
    {"General", false},
};

TEST(DateStyles, CustomCodes) {
    for (const CodeCase& c : CODES) EXPECT_EQ(is_date_code(c.code), c.date) << c.code;
}

// A cell's s selects an xf, and its numFmtId selects a built-in or custom code. 45292 under 14
// prints 2024-01-01, 45292.5 adds T12:00:00, and 0.25 under h:mm gives 1899-12-30T06:00:00, so
// serial 0 is 1899-12-30. s="9" is past the list, s="+1" reads as 1, and s=2^64+1 is not taken as
// any xf. Under a date style, text "abc" stays text and an unresolved shared index is null.
TEST(Parse, DateStylesFromCellFormats) {
    Parts p;
    // xf 0: general, 1: built-in 14, 2: yyyy-mm-dd, 3: [Red] number, 4: "USD " marker, 5: h:mm,
    // 6: built-in 47, 7: built-in 22, 8: built-in 45
    p.styles = styles_xml({"yyyy-mm-dd", "#,##0.00;[Red]-#,##0.00", "&quot;USD &quot;#,##0.00", "h:mm"},
                          {0, 14, 164, 165, 166, 167, 47, 22, 45});
    p.sheet_data =
        "<row>"
        "<c s=\"0\"><v>45292</v></c><c s=\"1\"><v>45292</v></c><c s=\"2\"><v>45292.5</v></c>"
        "<c s=\"3\"><v>45292</v></c><c s=\"4\"><v>45292</v></c><c s=\"5\"><v>0.25</v></c>"
        "<c s=\"6\"><v>1</v></c><c s=\"9\"><v>45292</v></c><c s=\"+1\"><v>45292</v></c>"
        "<c s=\"x\"><v>45292</v></c><c s=\"1\"><v>abc</v></c><c s=\"1\" t=\"s\"><v>0</v></c>"
        "<c s=\"18446744073709551617\"><v>45292</v></c>"
        "</row>";
    expect_bytes(rows_of(p),
                 "[[45292.0,\"2024-01-01\",\"2024-01-01T12:00:00\",45292.0,45292.0,"
                 "\"1899-12-30T06:00:00\",\"1899-12-31\",45292.0,\"2024-01-01\",45292.0,\"abc\",null,"
                 "45292.0]]");
}

// The two numFmt entries with id 200 resolve to the later code "d", so xf 0 is a date. Ids "x" and
// 2^32 are ignored, an xf without numFmtId is general, "+14" counts as 14, and s="3" finds no
// cellXfs entry because the cellStyleXfs one is not counted.
TEST(Parse, StylesOnlyCountCellXfsAndValidIds) {
    Parts p;
    p.styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"200\" formatCode=\"0.0\"/>"
        "<numFmt numFmtId=\"200\" formatCode=\"d\"/><numFmt numFmtId=\"x\" formatCode=\"d\"/>"
        "<numFmt numFmtId=\"4294967296\" formatCode=\"d\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"200\"/><xf/><xf numFmtId=\"+14\"/></cellXfs>"
        "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs></styleSheet>";
    p.sheet_data =
        "<row><c s=\"0\"><v>1</v></c><c s=\"1\"><v>1</v></c><c s=\"2\"><v>1</v></c>"
        "<c s=\"3\"><v>1</v></c></row>";
    EXPECT_EQ(rows_of(p), "[[\"1899-12-31\",1.0,\"1899-12-31\",1.0]]");
}

TEST(Parse, Date1904System) {
    const char* const flags[][2] = {
        {"<workbookPr date1904=\"1\"/>", "\"2028-01-02\""},
        {"<workbookPr date1904=\"true\"/>", "\"2028-01-02\""},
        {"<workbookPr date1904=\"0\"/>", "\"2024-01-01\""},
        {"<workbookPr date1904=\"false\"/>", "\"2024-01-01\""},
        {"<workbookPr/>", "\"2024-01-01\""},
        {"", "\"2024-01-01\""},
        {"<x:workbookPr date1904=\"1\"/>", "\"2028-01-02\""},
    };
    for (const auto& f : flags) {
        Parts p;
        p.workbook_extra = f[0];
        p.styles = styles_xml({}, {0, 14});
        p.sheet_data = "<row><c s=\"1\"><v>45292</v></c><c><v>45292</v></c></row>";
        EXPECT_EQ(rows_of(p), "[[" + std::string(f[1]) + ",45292.0]]") << f[0];
    }
}

// ---- workbook, relationships, members ----

TEST(Parse, SheetTargetsAndRelationships) {
    // Relative targets resolve under xl/ and "/" targets from the package root; "../xl/…" finds
    // nothing. A sheet without a name, or with only an unprefixed id, is dropped. One whose
    // relationship or member is missing stays with no rows. rel:id is read like r:id. For A&B the
    // repeated rId5 resolves to sheet2.xml, and of its two members the one holding 2 is read.
    const std::string data = sheet_xml("<row><c><v>1</v></c></row>");
    std::string wb = std::string(WORKBOOK_HEAD) +
                     "<sheets>"
                     "<sheet name=\"Rel\" r:id=\"rId1\"/>"
                     "<sheet name=\"Abs\" r:id=\"rId2\"/>"
                     "<sheet name=\"Up\" r:id=\"rId3\"/>"
                     "<sheet name=\"NoRel\" r:id=\"rId9\"/>"
                     "<sheet name=\"NoMember\" r:id=\"rId4\"/>"
                     "<sheet r:id=\"rId1\"/>"
                     "<sheet name=\"NoId\"/>"
                     "<sheet name=\"Other prefix\" rel:id=\"rId1\"/>"
                     "<sheet name=\"Unprefixed\" id=\"rId1\"/>"
                     "<x:sheet name=\"A&amp;B\" r:id=\"rId5\"/>"
                     "</sheets></workbook>";
    std::string rels =
        "<Relationships>"
        "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId3\" Target=\"../xl/worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId4\" Target=\"worksheets/missing.xml\"/>"
        "<Relationship Id=\"rId5\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId5\" Target=\"worksheets/sheet2.xml\"/>"
        "</Relationships>";
    std::string pkg = zip_of({
        {"xl/workbook.xml", wb},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet1.xml", data},
        {"xl/worksheets/sheet2.xml", sheet_xml("<row><c><v>2</v></c></row>")},
        {"xl/worksheets/sheet2.xml", sheet_xml("<row><c><v>3</v></c></row>")},
    });
    auto r = parse_str(pkg);
    ASSERT_TRUE(r.ok());
    expect_bytes(to_json_grid(r.value()),
                 "{\"sheets\":["
                     "{\"name\":\"Rel\",\"rows\":[[1.0]]},"
                     "{\"name\":\"Abs\",\"rows\":[[1.0]]},"
                     "{\"name\":\"Up\",\"rows\":[]},"
                     "{\"name\":\"NoRel\",\"rows\":[]},"
                     "{\"name\":\"NoMember\",\"rows\":[]},"
                     "{\"name\":\"Other prefix\",\"rows\":[[1.0]]},"
                     "{\"name\":\"A&B\",\"rows\":[[2.0]]}"
                 "]}");
}

// Without relationships both sheets are still listed, with no rows. An empty sheets element gives
// no sheets at all.
TEST(Parse, MissingPartsGiveEmptySheets) {
    std::string pkg = zip_of({{"xl/workbook.xml", workbook_xml({"One", "Two"})}});
    auto r = parse_str(pkg);
    ASSERT_TRUE(r.ok());
    expect_bytes(to_json_grid(r.value()),
                 "{\"sheets\":[{\"name\":\"One\",\"rows\":[]},{\"name\":\"Two\",\"rows\":[]}]}");
    auto none = parse_str(zip_of({{"xl/workbook.xml", std::string(WORKBOOK_HEAD) + "<sheets/></workbook>"}}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().sheets.empty());
}

// The stray 0xFF and the cut-off two-byte lead 0xC3 each become one U+FFFD.
TEST(Parse, InvalidUtf8IsReplaced) {
    Parts p;
    p.sheet_data = "<row><c t=\"inlineStr\"><is><t>a\xff" "b\xc3</t></is></c></row>";
    EXPECT_EQ(rows_of(p), "[[\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"]]");
}

// The input bytes are zeroed and the sheet is moved out of the workbook before reading. Shared,
// inline and date texts must all survive both.
TEST(Parse, TextsAreOwnedByTheResult) {
    Parts p;
    p.shared = "<sst><si><t>shared</t></si></sst>";
    p.styles = styles_xml({}, {0, 14});
    p.sheet_data = "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>own</t></is></c>"
                   "<c s=\"1\"><v>45292</v></c></row>";
    std::string bytes = package(p);
    auto r = parse_str(bytes);
    ASSERT_TRUE(r.ok());
    ParsedWorkbook book = std::move(r.value());
    std::fill(bytes.begin(), bytes.end(), '\0');
    ParsedSheet moved = std::move(book.sheets[0]);
    ASSERT_EQ(moved.row_count(), 1u);
    auto row = moved.row(0);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].kind, CellKind::Str);
    EXPECT_EQ(moved.text(row[0]), "shared");
    EXPECT_EQ(moved.text(row[1]), "own");
    EXPECT_EQ(row[2].kind, CellKind::DateText);
    EXPECT_EQ(moved.text(row[2]), "2024-01-01");
}

// ---- what a file leaves out costs nothing ----

// A far row is one run of empty rows, a far column a count on its cell: the model holds what the
// file holds, and the read-outs print the full grid.
TEST(Parse, FarRowsAndColumnsAreCounts) {
    // Rows 1 and 2 are missing, 4 to 1048575 are skipped, and the last row has no r, so it follows
    // 1048576 as row 1048577.
    auto r = parse_str(package({"<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>"
                                "<row r=\"1048576\"><c r=\"XFD1048576\"/></row>"
                                "<row><c><v>2</v></c></row>",
                                "", "", ""}));
    ASSERT_TRUE(r.ok());
    const ParsedSheet& s = r.value().sheets[0];
    EXPECT_EQ(s.row_count(), 1048577u);
    ASSERT_EQ(s.stored_rows(), 5u);
    // Stored entries: a run of 2 empty rows, row 3 with its cell C3 (gap 2), a run of 1048572
    // empty rows, the XFD row (gap 16383), and the last row.
    const uint32_t repeats[] = {2, 1, 1048572, 1, 1};
    const size_t cells[] = {0, 1, 0, 1, 1};
    const uint16_t gaps[] = {0, 2, 0, 16383, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.repeats(i), repeats[i]) << i;
        ASSERT_EQ(s.row(i).size(), cells[i]) << i;
        if (cells[i] != 0) {
            EXPECT_EQ(s.row(i)[0].gap, gaps[i]) << i;
        }
    }
    EXPECT_EQ(ParsedSheet::width(s.row(3)), 16384u);
    const std::string csv = to_csv(s);
    // 2 blank lines, ",,1\n" (4), 1048572 blank lines, 16383 commas plus a newline (16384), then
    // "2\n" (2).
    EXPECT_EQ(csv.size(), 2 + 4 + 1048572 + 16384 + 2);
    EXPECT_EQ(csv.substr(0, 8), "\n\n,,1\n\n\n");
    EXPECT_EQ(csv.substr(csv.size() - 16386), std::string(16383, ',') + "\n2\n");
}

// Sheets that name one part read it once and share its cells.
TEST(Parse, SheetsOfOnePartShareItsCells) {
    // Sheets A and C name sheet1.xml by a relative and an absolute target. Their rows share one
    // buffer, while B's rows are separate.
    std::string pkg = zip_of({
        {"xl/workbook.xml", workbook_xml({"A", "B", "C"})},
        {"xl/_rels/workbook.xml.rels",
         rels_xml({"worksheets/sheet1.xml", "worksheets/sheet2.xml", "/xl/worksheets/sheet1.xml"})},
        {"xl/worksheets/sheet1.xml", sheet_xml("<row><c t=\"inlineStr\"><is><t>one</t></is></c></row>"), true},
        {"xl/worksheets/sheet2.xml", sheet_xml("<row><c><v>2</v></c></row>")},
    });
    auto r = parse_str(pkg);
    ASSERT_TRUE(r.ok());
    const std::vector<ParsedSheet>& s = r.value().sheets;
    EXPECT_EQ(s[0].row(0).data(), s[2].row(0).data());
    EXPECT_NE(s[0].row(0).data(), s[1].row(0).data());
    expect_bytes(to_json_grid(r.value()),
                 "{\"sheets\":["
                     "{\"name\":\"A\",\"rows\":[[\"one\"]]},"
                     "{\"name\":\"B\",\"rows\":[[2.0]]},"
                     "{\"name\":\"C\",\"rows\":[[\"one\"]]}"
                 "]}");
}

// Only the parts the reader uses are inflated: damage anywhere else goes unnoticed, damage in a
// part it reads is BadDeflate.
TEST(Parse, OnlyUsedMembersAreInflated) {
    std::string pkg = zip_of({
        {"xl/workbook.xml", workbook_xml({"S"})},
        {"xl/_rels/workbook.xml.rels", rels_xml({"worksheets/sheet1.xml"})},
        {"xl/worksheets/sheet1.xml", sheet_xml("<row><c><v>1</v></c></row>"), true},
        {"xl/media/image1.png", std::string(5000, 'z'), true},
    });
    // "xl/media/image1.png" is 19 bytes, so this is the first byte of its compressed body in the
    // local entry, which find reaches before the central directory copy.
    const size_t media = pkg.find("xl/media/image1.png") + 19;  // its data, after the local name
    pkg[media + 1] = '\xFF';
    pkg[media + 2] = '\xFF';
    auto r = parse_str(pkg);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_csv(r.value().sheets[0]), "1\n");
    const size_t sheet = pkg.find("xl/worksheets/sheet1.xml") + 24;
    // 0xFF as the first deflate byte sets BFINAL and block type 3, which is reserved, so inflating
    // the sheet fails.
    pkg[sheet] = '\xFF';  // BTYPE 3
    auto bad = parse_str(pkg);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), ReadError::BadDeflate);
}

// UTF-16 parts read as their UTF-8 twins; a part declaring another encoding fails the read.
TEST(Parse, PartEncodings) {
    // Adds the FF FE mark and a zero high byte after each character, which encodes UTF-16LE only
    // for ASCII input.
    const auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    const std::string rows = "<row><c t=\"s\"><v>0</v></c><c><v>2</v></c></row>";
    const std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst><si><t>x</t></si></sst>";
    std::string wide = zip_of({
        {"xl/workbook.xml", utf16le(workbook_xml({"S"}))},
        {"xl/_rels/workbook.xml.rels", utf16le(rels_xml({"worksheets/sheet1.xml"}))},
        {"xl/worksheets/sheet1.xml", utf16le(sheet_xml(rows)), true},
        {"xl/sharedStrings.xml", utf16le(shared)},
    });
    auto r = parse_str(wide);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_csv(r.value().sheets[0]), "x,2\n");
    // For each part in turn, only that part declares ISO-8859-1 and the read must fail, so each of
    // the four parts has its declaration checked.
    for (const char* part : {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                             "xl/_rels/workbook.xml.rels"}) {
        std::vector<Member> m = {
            {"xl/workbook.xml", workbook_xml({"S"})},
            {"xl/_rels/workbook.xml.rels", rels_xml({"worksheets/sheet1.xml"})},
            {"xl/worksheets/sheet1.xml", sheet_xml(rows)},
            {"xl/sharedStrings.xml", shared},
        };
        for (Member& each : m) {
            if (each.name != part) continue;
            const size_t at = each.data.find("?>");
            // All four parts start with a declaration, so the text from its "?>" on is kept behind
            // the new head.
            each.data = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"" + each.data.substr(at == std::string::npos ? 0 : at);
            if (at == std::string::npos) each.data += "?>";
        }
        auto refused = parse_str(zip_of(m));
        ASSERT_FALSE(refused.ok()) << part;
        EXPECT_EQ(refused.error(), ReadError::UnsupportedEncoding) << part;
    }
}

// A number cell that reads as NaN or an infinity is blank in every form, dated or not.
TEST(Parse, NonFiniteNumbersAreBlank) {
    // NaN, -Infinity, the overflowing 1e999 and a dated NaN all become Empty cells, print as empty
    // CSV fields and have type blank in typed JSON.
    Parts p;
    p.styles = styles_xml({}, {0, 14});
    p.sheet_data = "<row><c><v>nan</v></c><c><v>-Infinity</v></c><c><v>1e999</v></c>"
                   "<c s=\"1\"><v>NaN</v></c><c><v>3</v></c></row>";
    auto r = parse_str(package(p));
    ASSERT_TRUE(r.ok());
    const ParsedSheet& s = r.value().sheets[0];
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.row(0)[i].kind, CellKind::Empty) << i;
    EXPECT_EQ(to_csv(s), ",,,,3\n");
    EXPECT_EQ(to_json_typed(r.value()),
              "{\"schemaVersion\":\"1.0\",\"sheets\":[{\"name\":\"S\",\"rows\":[{\"cells\":["
              "{\"type\":\"blank\"},{\"type\":\"blank\"},{\"type\":\"blank\"},{\"type\":\"blank\"},"
              "{\"type\":\"number\",\"value\":3.0}]}]}]}");
}

struct NumberCase {
    std::string_view text;
    bool ok;
    double want;
};
// Accepted forms take one optional sign, a leading or trailing point and an exponent. Overflow
// gives ±HUGE_VAL, underflow gives 0, and infinity words are read in any case. Blanks, two signs,
// a bare exponent, hex, "nan(0)" and a comma are refused.
const NumberCase NUMBER_TEXTS[] = {
    {"1", true, 1}, {"-1.5", true, -1.5}, {"+2", true, 2}, {"1e3", true, 1000}, {"1E-2", true, 0.01},
    {".5", true, 0.5}, {"5.", true, 5}, {"1e400", true, HUGE_VAL}, {"-1e400", true, -HUGE_VAL},
    {"1e-400", true, 0}, {"Infinity", true, HUGE_VAL}, {"-inf", true, -HUGE_VAL},
    {"", false, 0}, {"+", false, 0}, {"-", false, 0}, {" 1", false, 0}, {"1 ", false, 0},
    {"++1", false, 0}, {"+-1", false, 0}, {"1e", false, 0}, {"0x1p3", false, 0}, {"infinit", false, 0},
    {"nan(0)", false, 0}, {"1,5", false, 0}, {"e5", false, 0},
};

TEST(Parse, NumberTexts) {
    for (const NumberCase& c : NUMBER_TEXTS) {
        double v = -7;
        bool ok = parse_number(c.text, &v);
        EXPECT_EQ(ok, c.ok) << c.text;
        // Values are compared only when both sides report success, so a refused text never reads
        // v.
        if (ok && c.ok) {
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
    // NaN is checked with isnan, because NaN never compares equal to itself.
    double v = 0;
    ASSERT_TRUE(parse_number("NaN", &v));
    EXPECT_TRUE(std::isnan(v));
}

TEST(Parse, NumberTextsAgreeWithStrtod) {
    // Short decimals take a fast path; every length and point position is checked against libc.
    uint64_t state = 12345;
    // A 64-bit linear congruential step with a fixed seed, so every run checks the same texts.
    // Only the high bits are used, the better mixed ones in this generator.
    auto next = [&state] { return state = state * 6364136223846793005u + 1442695040888963407u; };
    for (int i = 0; i < 200000; ++i) {
        // next() >> 60 is 0 to 15, so texts have 1 to 16 digits.
        int digits = 1 + static_cast<int>(next() >> 60) % 17;
        std::string text = (next() >> 63) ? "-" : "";
        // next() >> 59 is 0 to 31, and the result is -1 to digits. With 3 digits, 0 gives ".123",
        // 3 gives "123." and -1 gives no point.
        int point = static_cast<int>(next() >> 59) % (digits + 2) - 1;  // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + (next() >> 58) % 10);
        }
        if (point == digits) text += '.';
        double got = 0;
        ASSERT_TRUE(parse_number(text, &got)) << text;
        double want = std::strtod(text.c_str(), nullptr);
        // The bytes are compared, not the values, so results must agree bit for bit, including the
        // sign of zero.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
    }
}

}  // namespace
}  // namespace tessary::parse
