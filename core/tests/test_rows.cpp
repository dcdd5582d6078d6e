// The row renderer: row attributes, every cell kind, effective styles, date texts, the column cache
// and what a failed row leaves behind.
#include <random>
#include <string>
#include <vector>

#include "dates.h"
#include "helpers.h"
#include "numfmt.h"
#include "style.h"
#include "worksheet.h"
#include "xml.h"

namespace tessary {
namespace {

using testing::expect_bytes;
using testing::expect_error;

// Builds a style whose only set field is the fill colour. The colour text is stored as given, so
// the tests can pass both valid "#rrggbb" or "rrggbb" text and invalid text such as "red" or
// "#12345".
CellStyle fill_style(std::string color) {
    CellStyle s;
    s.fill = std::move(color);
    return s;
}

// Builds a style that sets only a font with the given bold flag. Passing false still sets the
// font, which lets a cell's style override a bold that came from a column or from a total row.
CellStyle bold_style(bool bold) {
    CellStyle s;
    s.font = Font{};
    s.font->bold = bold;
    return s;
}

// A USD currency spec. Leaving decimals absent makes the renderer divide by 10^2, as the "currency
// default decimals" case shows (12345 becomes 123.45). An explicit 2 gives the same output but
// counts as a different spec in the column cache.
CurrencyFormat usd(std::optional<uint32_t> decimals = std::nullopt) {
    CurrencyFormat f;
    f.code = "USD";
    f.decimals = decimals;
    return f;
}

// A date format with an optional kind and an optional raw number-format code. When a raw code is
// present it takes precedence over the kind, but only if the cell's text parses as a date.
DateFormat date_format(std::optional<DateKind> kind, std::optional<std::string> raw = {}) {
    return DateFormat{kind, std::move(raw)};
}

// Flattens the lint list into one "Name: message" line per lint, in push order. It returns an
// empty string when there are no lints, so a test can compare the whole list with one string.
std::string lints_text(const Diagnostics& lints) {
    std::string out;
    for (const Lint& lint : lints.lints()) {
        out += lint_name(lint.code);
        out += ": ";
        out += lint.message;
        out += '\n';
    }
    return out;
}

// Everything a single row render leaves behind: the appended XML, the style table it interned
// into, and the lints it pushed.
struct Rendered {
    std::string xml;
    StyleTable styles;
    Diagnostics lints;
};

// Renders one row into empty buffers with a cache that is new on every call, so no state carries
// over between calls. A failed status is reported through EXPECT_TRUE with its message, and
// whatever was rendered is still returned for the byte checks.
Rendered render(const Row& row, uint32_t index = 0, const std::vector<Column>& columns = {},
                std::string_view locale = "en-US") {
    Rendered r;
    ColCache cache;
    // Passes the buffers in the order row_xml takes them: output, columns, row, zero-based index,
    // locale, styles, lints, cache.
    Status s = row_xml(r.xml, columns, row, index, locale, r.styles, r.lints, cache);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    return r;
}

Row row_of(std::vector<Cell> cells) {
    Row row;
    row.cells = std::move(cells);
    return row;
}

TEST(RowXml, RowAttributes) {
    struct Case {
        uint32_t index;
        std::optional<double> height;
        std::optional<uint32_t> level;
        std::string_view want, lints;
    };
    // The index is zero-based and becomes r = index + 1; UINT32_MAX therefore prints as
    // 4294967296, with no 32-bit wrap. A height is written with customHeight="1" and is not
    // range-checked, so -1 passes through and NaN prints as 0. An outline level of 0 is omitted,
    // and any level above 7 is written as 7 with one ClampedOutlineLevel lint.
    const Case cases[] = {
        {0, {}, {}, "<row r=\"1\"></row>", ""},
        {4, 20, {}, "<row r=\"5\" ht=\"20\" customHeight=\"1\"></row>", ""},
        {0, 12.75, 3, "<row r=\"1\" ht=\"12.75\" customHeight=\"1\" outlineLevel=\"3\"></row>", ""},
        {0, {}, 0, "<row r=\"1\"></row>", ""},
        {0, {}, 7, "<row r=\"1\" outlineLevel=\"7\"></row>", ""},
        {0, {}, 9, "<row r=\"1\" outlineLevel=\"7\"></row>",
         "ClampedOutlineLevel: outline level 9 clamped to 7\n"},
        {0, -1, UINT32_MAX, "<row r=\"1\" ht=\"-1\" customHeight=\"1\" outlineLevel=\"7\"></row>",
         "ClampedOutlineLevel: outline level 4294967295 clamped to 7\n"},
        {0, std::nan(""), {}, "<row r=\"1\" ht=\"0\" customHeight=\"1\"></row>", ""},
        {UINT32_MAX, {}, {}, "<row r=\"4294967296\"></row>", ""},
    };
    // Each case starts from a default Row, so every attribute a case does not set stays unset.
    for (const Case& c : cases) {
        Row row;
        row.height = c.height;
        row.outline_level = c.level;
        Rendered r = render(row, c.index);
        expect_bytes(r.xml, c.want);
        EXPECT_EQ(lints_text(r.lints), c.lints);
    }
}

// One cell in column A of row 5 of a fresh table: the cell's text, and the cell format and custom
// number formats that the table holds afterwards.
struct CellCase {
    // Shown by SCOPED_TRACE, so a failing expectation names the case.
    const char* name;
    Cell cell;
    // The full c element expected inside the row; check_cells adds the surrounding row element.
    std::string_view want;
    std::string_view xf;       // the table's last cell format, when the cell needs one
    std::string_view numfmt;   // the custom code, when one was made
};

// Renders each cell alone at zero-based index 4, which is why every reference is A5. After the
// byte check it inspects the style table. A fresh table holds one cell format, so a styled cell
// must add exactly one (index 1), and at most one custom number format may have been created.
void check_cells(const std::vector<CellCase>& cases, std::string_view locale = "en-US") {
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r = render(row_of({c.cell}), 4, {}, locale);
        expect_bytes(r.xml, "<row r=\"5\">" + std::string(c.want) + "</row>");
        const Interner& xfs = r.styles.cell_formats();
        if (c.xf.empty()) {
            // Size 1 means only the table's initial format exists, so the cell must have been
            // written without an s attribute.
            EXPECT_EQ(xfs.size(), 1u);
        } else {
            ASSERT_EQ(xfs.size(), 2u);
            EXPECT_EQ(xfs[1], c.xf);
        }
        if (c.numfmt.empty()) {
            EXPECT_TRUE(r.styles.custom_formats().empty());
        } else {
            ASSERT_EQ(r.styles.custom_formats().size(), 1u);
            EXPECT_EQ(r.styles.custom_formats()[0].code, c.numfmt);
        }
    }
}

TEST(RowXml, CellKinds) {
    // Each case shows how one cell kind maps to a value and a style index. A cell with a format of
    // its own lands on s="1", the first added format; in a fresh table the first custom code gets
    // numFmtId 164.
    check_cells({
        {"number", NumberCell{42, {}, {}}, "<c r=\"A5\"><v>42</v></c>", "", ""},
        {"negative fraction", NumberCell{-2.5, {}, {}}, "<c r=\"A5\"><v>-2.5</v></c>", "", ""},
        {"NaN", NumberCell{std::nan(""), {}, {}}, "<c r=\"A5\"><v>0</v></c>", "", ""},
        {"number with format", NumberCell{1234.5, NumberFormat{2, {}, {}, {}}, {}},
         "<c r=\"A5\" s=\"1\"><v>1234.5</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "#,##0.00"},
        {"string", StringCell{"a<b", {}},
         "<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a&lt;b</t></is></c>", "", ""},
        {"string with an escape-like run", StringCell{"_x0041_ & \x01", {}},
         "<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">_x005F_x0041_ &amp; </t></is>"
         "</c>",
         "", ""},
        {"empty string", StringCell{"", {}},
         "<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>", "", ""},
        {"true", BooleanCell{true, {}}, "<c r=\"A5\" t=\"b\"><v>1</v></c>", "", ""},
        {"false", BooleanCell{false, {}}, "<c r=\"A5\" t=\"b\"><v>0</v></c>", "", ""},
        {"blank", BlankCell{}, "<c r=\"A5\"/>", "", ""},
        {"currency 2 decimals", CurrencyCell{12345, usd(2), {}},
         "<c r=\"A5\" s=\"1\"><v>123.45</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0.00"},
        {"currency default decimals", CurrencyCell{12345, usd(), {}},
         "<c r=\"A5\" s=\"1\"><v>123.45</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0.00"},
        {"currency 0 decimals", CurrencyCell{12345, usd(0), {}},
         "<c r=\"A5\" s=\"1\"><v>12345</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0"},
        {"currency negative 3 decimals", CurrencyCell{-1, usd(3), {}},
         "<c r=\"A5\" s=\"1\"><v>-0.001</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0.000"},
        {"currency 40 decimals", CurrencyCell{5, usd(40), {}},
         "<c r=\"A5\" s=\"1\"><v>0.0000000000000000000000000000000000000005</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0.000000000000000000000000000000"},
        {"currency largest amount", CurrencyCell{INT64_MAX, usd(0), {}},
         "<c r=\"A5\" s=\"1\"><v>9223372036854776000</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "\"$\"#,##0"},
        {"percent", PercentCell{0.256, {}, {}}, "<c r=\"A5\" s=\"1\"><v>0.256</v></c>",
         "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"percent 0 decimals", PercentCell{1.5, 0, {}}, "<c r=\"A5\" s=\"1\"><v>1.5</v></c>",
         "<xf numFmtId=\"9\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"percent 1 decimal", PercentCell{-0.5, 1, {}}, "<c r=\"A5\" s=\"1\"><v>-0.5</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "0.0%"},
        {"date text", DateCell{std::string("2024-01-15"), {}, {}},
         "<c r=\"A5\" s=\"1\"><v>45306</v></c>",
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"date serial", DateCell{45000.5, {}, {}}, "<c r=\"A5\" s=\"1\"><v>45000.5</v></c>",
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"datetime", DateCell{std::string("2024-01-15T12:00"), date_format(DateKind::Datetime), {}},
         "<c r=\"A5\" s=\"1\"><v>45306.5</v></c>",
         "<xf numFmtId=\"22\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"month-year", DateCell{std::string("2024-01-15"), date_format(DateKind::MonthYear), {}},
         "<c r=\"A5\" s=\"1\"><v>45306</v></c>",
         "<xf numFmtId=\"17\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"format without kind", DateCell{1.0, date_format(std::nullopt), {}},
         "<c r=\"A5\" s=\"1\"><v>1</v></c>",
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         ""},
        {"raw date code wins over kind",
         DateCell{std::string("2024-01-15"), date_format(DateKind::MonthYear, "yyyy-mm-dd"), {}},
         "<c r=\"A5\" s=\"1\"><v>45306</v></c>",
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>",
         "yyyy-mm-dd"},
        {"date text that is not a date", DateCell{std::string("2024/01/15"), {}, {}},
         "<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">2024/01/15</t></is></c>", "",
         ""},
        {"not a date, custom code unused",
         DateCell{std::string("soon & later"), date_format(DateKind::Date, "yyyy"), {}},
         "<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">soon &amp; later</t></is></c>",
         "", ""},
    });
}

// A currency with no locale of its own takes the locale passed to row_xml, here de-DE, which
// places the symbol after the number. A currency's own locale (en-GB) overrides that and places
// the symbol before. Amount 250 with the default 2 decimals is written as 2.5 in both cases.
TEST(RowXml, CurrencyUsesTheLocale) {
    CurrencyFormat eur;
    eur.code = "EUR";
    CurrencyFormat own = eur;
    own.locale = "en-GB";
    check_cells({{"workbook locale", CurrencyCell{250, eur, {}},
                  "<c r=\"A5\" s=\"1\"><v>2.5</v></c>",
                  "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                  "applyNumberFormat=\"1\"/>",
                  "#,##0.00\"\xE2\x82\xAC\""},
                 {"own locale", CurrencyCell{250, own, {}}, "<c r=\"A5\" s=\"1\"><v>2.5</v></c>",
                  "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                  "applyNumberFormat=\"1\"/>",
                  "\"\xE2\x82\xAC\"#,##0.00"}},
                "de-DE");
}

TEST(RowXml, CellsFollowColumnPositions) {
    // Only two columns are described for a row of four cells. Column B's fill reaches only cell B;
    // cells C and D lie past the list and render with no style.
    std::vector<Column> columns(2);
    columns[1].style = fill_style("#FF0000");
    Rendered r = render(row_of({NumberCell{1, {}, {}}, StringCell{"x", {}}, BlankCell{},
                                BooleanCell{true, {}}}),
                        9, columns);
    expect_bytes(r.xml,
                 "<row r=\"10\">"
                   "<c r=\"A10\"><v>1</v></c>"
                   "<c r=\"B10\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">x</t></is></c>"
                   "<c r=\"C10\"/>"
                   "<c r=\"D10\" t=\"b\"><v>1</v></c>"
                 "</row>");
    // The first fill added to the table gets fillId 2, and the format sets applyFill for it.
    EXPECT_EQ(r.styles.cell_formats()[1],
              "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" "
              "applyFill=\"1\"/>");
}

// Column style, then the total-row style (bold, thin top border), then the cell's own style.
TEST(RowXml, TotalRowStyles) {
    // Only column A has a style; the row's cells B, C and D show what the total row and each
    // cell's own style contribute. D lies past the three described columns, so it gets only the
    // total-row style, and even a blank cell is written with an s attribute.
    std::vector<Column> columns(3);
    columns[0].style = fill_style("00ff00");
    CellStyle italic;
    italic.font = Font{};
    italic.font->italic = true;
    Row row = row_of({NumberCell{10, {}, {}}, NumberCell{20, {}, bold_style(false)},
                      StringCell{"sum", italic}, BlankCell{}});
    row.is_total = true;
    Rendered r = render(row, 2, columns);
    expect_bytes(r.xml,
                 "<row r=\"3\">"
                   "<c r=\"A3\" s=\"1\"><v>10</v></c>"
                   "<c r=\"B3\" s=\"2\"><v>20</v></c>"
                   "<c r=\"C3\" s=\"3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">sum</t></is></c>"
                   "<c r=\"D3\" s=\"4\"/>"
                 "</row>");
    // Three fonts: the table's default, bold (from the total row), and bold plus italic. The
    // italic from cell C is laid over the total row's bold and replaces neither.
    const Interner& fonts = r.styles.fonts();
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts[1],
              "<font><b/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
              "<family val=\"2\"/></font>");
    EXPECT_EQ(fonts[2],
              "<font><b/><i/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
              "<family val=\"2\"/></font>");
    // All four cells share the one thin top border that the total row adds, so only one border
    // joins the default.
    ASSERT_EQ(r.styles.borders().size(), 2u);
    EXPECT_EQ(r.styles.borders()[1],
              "<border><left/><right/><top style=\"thin\"><color rgb=\"FF000000\"/></top>"
              "<bottom/><diagonal/></border>");
    // Four distinct effective styles yield four new formats, indices 1 to 4, in the order the
    // cells first need them.
    const Interner& xfs = r.styles.cell_formats();
    ASSERT_EQ(xfs.size(), 5u);
    EXPECT_EQ(xfs[1], "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
                      "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>");
    // bold false from the cell wins over the total row's bold: the default font
    EXPECT_EQ(xfs[2], "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                      "applyBorder=\"1\"/>");
    // Cell C: total-row border with bold+italic font (fontId 2) and no fill, because column C has
    // no style.
    EXPECT_EQ(xfs[3], "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                      "applyFont=\"1\" applyBorder=\"1\"/>");
    // Cell D: only the total-row style, so it differs from A by A's column fill.
    EXPECT_EQ(xfs[4], "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                      "applyFont=\"1\" applyBorder=\"1\"/>");
}

// A style that sets nothing takes the plain path and the default cell format.
TEST(RowXml, EmptyStylesAreThePlainFormat) {
    // Both the column and the cells carry CellStyle{}, which sets no field. The number therefore
    // gets no s, and the percent gets s="1" only for its number format, which makes 2 formats in
    // the table.
    std::vector<Column> columns(1);
    columns[0].style = CellStyle{};
    Rendered r = render(row_of({NumberCell{1, {}, CellStyle{}}, PercentCell{0.5, {}, CellStyle{}}}),
                        0, columns);
    expect_bytes(r.xml, "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>0.5</v></c></row>");
    EXPECT_EQ(r.styles.cell_formats().size(), 2u);
}

TEST(RowXml, UnparsedDateTextsAreStrings) {
    // Each text fails for a different reason: an out-of-range month or day, the wrong separators,
    // a space before the time, a T with a missing or partial time, or day-first order. Asking for
    // a Datetime kind does not change this.
    for (std::string_view text : {"2024-13-01", "2024-01-32", "2024/01/15", "2024-01-15 10:00",
                                  "2024-01-15T", "2024-01-15T10", "15.01.2024"}) {
        Rendered r = render(row_of({DateCell{std::string(text), date_format(DateKind::Datetime), {}}}));
        expect_bytes(r.xml, "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                                std::string(text) + "</t></is></c></row>");
        EXPECT_EQ(r.styles.cell_formats().size(), 1u) << "general format, no cell format";
    }
}

TEST(RowXml, ColumnCacheFollowsTheSpecification) {
    // Feeds six single-cell rows through one cache, so column 0's entry is tested for a hit, a
    // replacement, a return to an earlier spec, and a change of kind.
    CurrencyFormat usd_red = usd();
    usd_red.negative = Negative::Red;
    std::vector<Row> rows = {
        row_of({CurrencyCell{100, usd(), {}}}),
        row_of({CurrencyCell{200, usd(), {}}}),     // same specification: same index
        row_of({CurrencyCell{300, usd_red, {}}}),   // another: its own index, replaces the entry
        row_of({CurrencyCell{400, usd(), {}}}),     // back: the first index again
        row_of({CurrencyCell{500, usd(2), {}}}),    // decimals 2 given is not decimals absent
        row_of({NumberCell{1, {}, {}}}),            // another kind in the same column
    };
    std::string xml;
    StyleTable styles;
    Diagnostics lints;
    ColCache cache;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each row is appended to the same buffer and style table, so the indices add up across
        // rows; the zero-based index i gives row numbers 1 to 6.
        ASSERT_TRUE(row_xml(xml, {}, rows[i], static_cast<uint32_t>(i), "en-US", styles, lints, cache).ok());
    }
    // Rows 1, 2, 4 and 5 share s="1"; the decimals-2 spec either misses the cache or hits it, but
    // in both cases it reaches the same interned format as the default. Only the red-negative spec
    // adds a format (s="2"). The plain number gets no style.
    expect_bytes(xml,
                 "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>2</v></c></row>"
                 "<row r=\"3\"><c r=\"A3\" s=\"2\"><v>3</v></c></row>"
                 "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>4</v></c></row>"
                 "<row r=\"5\"><c r=\"A5\" s=\"1\"><v>5</v></c></row>"
                 "<row r=\"6\"><c r=\"A6\"><v>1</v></c></row>");
    // One slot per column ever seen. After the last row the slot holds the plain number's entry,
    // which has replaced the currency entry.
    ASSERT_EQ(cache.size(), 1u);
    const std::optional<ColEntry>& entry = cache.slot(0).entry;
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->kind, ColEntry::Kind::Number);
    // Three formats: the default, the shared USD one, and the red-negative one.
    EXPECT_EQ(styles.cell_formats().size(), 3u);
}

// A row that fails part-way leaves the buffer and the lint list as they were, and the next row
// renders as if the failed one had never been tried.
TEST(RowXml, FailedRowLeavesNothingBehind) {
    std::string xml = "<sheetData>";
    StyleTable styles;
    Diagnostics lints;
    // A lint from before the failed row must survive the rollback untouched.
    lints.push(LintCode::ClampedFreeze, "earlier");
    ColCache cache;
    // The first three cells render before "red" fails in the fourth. Their output, and the clamp
    // lint that outline level 9 would push, must all be discarded.
    Row bad = row_of({NumberCell{1, {}, {}}, StringCell{"two", fill_style("#00FF00")},
                      NumberCell{3, {}, {}}, StringCell{"four", fill_style("red")}});
    bad.outline_level = 9;
    bad.height = 30;
    // expect_error checks the error code and the exact message.
    expect_error(row_xml(xml, {}, bad, 0, "en-US", styles, lints, cache), ErrorCode::BadColor,
                 "invalid colour \"red\"; expected #rrggbb hex");
    EXPECT_EQ(xml, "<sheetData>");
    EXPECT_EQ(lints_text(lints), "ClampedFreeze: earlier\n");

    // A bad column style fails every cell of its column, on any path, even with a cache that
    // holds an index for the column from rendering with another column list.
    std::vector<Column> columns(1);
    // "#12345" has five hex digits, one short of the required six.
    columns[0].style = fill_style("#12345");
    // The three cells cover an unstyled number, a string, and a number with a style of its own, so
    // the column's bad style is checked on each of those paths. The cache is still the one used by
    // the failed row above.
    for (Cell cell : {Cell{NumberCell{1, {}, {}}}, Cell{StringCell{"s", {}}},
                      Cell{NumberCell{1, {}, bold_style(true)}}}) {
        expect_error(row_xml(xml, columns, row_of({cell}), 0, "en-US", styles, lints, cache),
                     ErrorCode::BadColor, "invalid colour \"#12345\"; expected #rrggbb hex");
        EXPECT_EQ(xml, "<sheetData>");
    }

    // Rendered with the same table, lints and cache as the failures above, the good row comes out
    // exactly as a fresh render would. Its string cell gets s="1".
    Row good = row_of({NumberCell{1, {}, {}}, StringCell{"two", fill_style("#00FF00")}});
    ASSERT_TRUE(row_xml(xml, {}, good, 0, "en-US", styles, lints, cache).ok());
    expect_bytes(xml,
                 "<sheetData>"
                 "<row r=\"1\">"
                   "<c r=\"A1\"><v>1</v></c>"
                   "<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">two</t></is></c>"
                 "</row>");
}

// ---- The caches never change the output ----

// The effective style of a cell without any cache: a copy of the column style, the total-row
// style, then the cell's own style.
CellStyle reference_style(const std::vector<Column>& columns, size_t i, const Row& row,
                          const std::optional<CellStyle>& own) {
    // Starts from the default style and lays the layers over it in order with overlay, so a later
    // layer wins for every field it sets. Columns past the end of the list contribute nothing.
    CellStyle s;
    if (i < columns.size() && columns[i].style) s = *columns[i].style;
    if (row.is_total.value_or(false)) {
        // The total-row style as these tests expect it: bold font plus a thin top border with no
        // colour. The renderer is required to match this by comparing output.
        CellStyle total;
        total.font = Font{};
        total.font->bold = true;
        total.border = Border{};
        total.border->top = BorderEdge{BorderStyle::Thin, std::nullopt};
        overlay(s, total);
    }
    if (own) overlay(s, *own);
    return s;
}

// Renders rows cell by cell through intern_record alone: no column cache, no plain-format map.
std::string reference_rows(const std::vector<Column>& columns, const std::vector<Row>& rows,
                           std::string_view locale, StyleTable& styles) {
    // Row numbers are r + 1, so the result matches row_xml only when row r was rendered with index
    // r. Unlike the real renderer, this loop does no rollback and treats a failed intern only as a
    // test failure.
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        out += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const Cell& cell = row.cells[i];
            std::optional<CellStyle> own;
            NumFmtKey key;
            std::string type, content;
            // Every cell alternative has an optional style member, so one generic lambda can read
            // it.
            std::visit([&](const auto& c) { if (c.style) own = *c.style; }, cell);
            if (auto* n = std::get_if<NumberCell>(&cell)) {
                // An unformatted number keeps the default NumFmtKey, which has to match the plain
                // path of the renderer.
                if (n->format) key = number(*n->format);
                content = "<v>";
                push_num(content, n->value);
            } else if (auto* c = std::get_if<CurrencyCell>(&cell)) {
                // The locale is the workbook's; any override from the currency's own locale has to
                // happen inside currency().
                key = currency(*c->currency, locale);
                content = "<v>";
                // Same scaling as the renderer: minor units divided by 10^decimals, with 2
                // decimals when none are given.
                push_num(content, static_cast<double>(c->value) /
                                      std::pow(10.0, c->currency->decimals.value_or(2)));
            } else if (auto* p = std::get_if<PercentCell>(&cell)) {
                key = percent(p->decimals.value_or(2));
                content = "<v>";
                push_num(content, p->value);
            } else if (auto* d = std::get_if<DateCell>(&cell)) {
                // Reads only the text form of a date value. That is enough here because the random
                // rows build DateCells from strings only.
                const std::string& text = std::get<std::string>(d->value);
                // Text that fails to parse becomes an unstyled-format inline string; the cell
                // style still goes through intern_record below.
                if (std::optional<double> serial = date_serial(text)) {
                    key = date_key(d->format.get());
                    content = "<v>";
                    push_num(content, *serial);
                } else {
                    type = " t=\"inlineStr\"";
                    content = "<is><t xml:space=\"preserve\">";
                    escape_cell_text_into(content, text);
                    content += "</t></is>";
                }
            } else if (auto* s = std::get_if<StringCell>(&cell)) {
                type = " t=\"inlineStr\"";
                content = "<is><t xml:space=\"preserve\">";
                escape_cell_text_into(content, s->value);
                content += "</t></is>";
            } else if (auto* b = std::get_if<BooleanCell>(&cell)) {
                type = " t=\"b\"";
                // The closing tag is added by the shared check below, which closes any content
                // that opened a v element.
                content = b->value ? "<v>1" : "<v>0";
            }
            // Blank cells leave content empty, and that produces the self-closing form below.
            if (content.rfind("<v>", 0) == 0) content += "</v>";
            Result<uint32_t> index =
                styles.intern_record(reference_style(columns, i, row, own), key);
            EXPECT_TRUE(index.ok());
            write_open_tag(out, r + 1, static_cast<uint32_t>(i), index.value(), type);
            out += content.empty() ? "/>" : ">" + content + "</c>";
        }
        out += "</row>";
    }
    return out;
}

// Random rows over a handful of formats and styles, with styled and unstyled columns, cell styles
// and total rows mixed in, so that every cell meets the cache in some state (hit, miss, replaced).
TEST(RowXml, CachesNeverChangeTheOutput) {
    // A fixed seed keeps the random rows, and so any failure, the same on every run.
    std::mt19937 rng(7);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    CellStyle border_style;
    border_style.border = Border{};
    border_style.border->bottom = BorderEdge{BorderStyle::Double, std::string("#0000FF")};
    CellStyle wrap_style;
    wrap_style.align = Align{HAlign::Center, VAlign::Middle, true};
    // The three nullopt entries make unstyled cells a third of the draws. The pool also holds a
    // style for each field group and one empty style.
    const std::vector<std::optional<CellStyle>> styles_pool = {
        std::nullopt, std::nullopt, std::nullopt, bold_style(true), bold_style(false),
        fill_style("#ABCDEF"), border_style, wrap_style, CellStyle{},
    };
    // Covers an absent format, a default one, decimals with a red negative, a raw code, and zero
    // decimals with grouping on.
    const std::vector<std::optional<NumberFormat>> number_pool = {
        std::nullopt, NumberFormat{}, NumberFormat{2, false, Negative::Red, {}},
        NumberFormat{{}, {}, {}, std::string("0.0E+00")}, NumberFormat{0, true, {}, {}},
    };
    CurrencyFormat eur;
    eur.code = "EUR";
    CurrencyFormat chf_plain;
    chf_plain.code = "CHF";
    chf_plain.symbol = false;
    chf_plain.locale = "de-CH";
    CurrencyFormat eur_us = eur;
    eur_us.locale = "en-US";
    // Currencies vary in code, decimals, locale override and symbol display, so one column meets
    // many specs. eur_us overrides the fr-FR workbook locale.
    const std::vector<CurrencyFormat> currency_pool = {usd(), usd(2), usd(0), eur, eur_us,
                                                       chf_plain};
    const std::vector<std::optional<uint32_t>> percent_pool = {std::nullopt, 0, 1, 2, 3};
    const std::vector<std::optional<DateFormat>> date_pool = {
        std::nullopt, date_format(DateKind::Date), date_format(DateKind::Datetime),
        date_format(DateKind::MonthYear), date_format(std::nullopt, "d mmm yyyy"),
        date_format(DateKind::Date, "yyyy"),
    };
    const std::vector<std::string> date_texts = {"2024-01-15", "2024-01-15T08:30",
                                                 "not a date", "1900-02-29"};

    // Six columns, some with a fill, a bold font, an empty style, or none. Rows can have up to
    // eight cells, so the last two positions fall past the column list.
    std::vector<Column> columns(6);
    columns[1].style = fill_style("#ABCDEF");
    columns[3].style = bold_style(true);
    columns[4].style = CellStyle{};
    std::vector<Row> rows;
    for (int r = 0; r < 600; ++r) {
        Row row;
        // About one row in ten is a total row, which changes the effective style of every cell in
        // it.
        row.is_total = pick(10) == 0;
        size_t n = 1 + pick(8);
        for (size_t i = 0; i < n; ++i) {
            // Columns favour one kind each so the cache sees long runs as well as changes.
            size_t kind = pick(3) == 0 ? pick(7) : (i % 7);
            std::optional<CellStyle> style = styles_pool[pick(styles_pool.size())];
            switch (kind) {
                case 0: row.cells.push_back(StringCell{"s&" + std::to_string(pick(5)), style}); break;
                case 1:
                    row.cells.push_back(NumberCell{static_cast<double>(pick(1000)) / 8,
                                                   number_pool[pick(number_pool.size())], style});
                    break;
                case 2:
                    // Amounts span -500 to 99499 minor units, so negative values are included.
                    row.cells.push_back(CurrencyCell{static_cast<int64_t>(pick(100000)) - 500,
                                                     currency_pool[pick(currency_pool.size())],
                                                     style});
                    break;
                case 3:
                    row.cells.push_back(PercentCell{static_cast<double>(pick(100)) / 100,
                                                    percent_pool[pick(percent_pool.size())], style});
                    break;
                case 4:
                    row.cells.push_back(DateCell{date_texts[pick(date_texts.size())],
                                                 date_pool[pick(date_pool.size())], style});
                    break;
                case 5: row.cells.push_back(BooleanCell{pick(2) == 0, style}); break;
                default: row.cells.push_back(BlankCell{style}); break;
            }
        }
        rows.push_back(std::move(row));
    }

    StyleTable styles;
    Diagnostics lints;
    ColCache cache;
    std::string got;
    for (size_t r = 0; r < rows.size(); ++r) {
        // The fr-FR locale applies to every currency without its own locale.
        ASSERT_TRUE(row_xml(got, columns, rows[r], static_cast<uint32_t>(r), "fr-FR", styles, lints,
                            cache)
                        .ok());
    }
    StyleTable reference_styles;
    // A separate table built by the reference path. Equal XML shows the same index for every cell,
    // and equal to_xml shows the same formats in the same order.
    std::string want = reference_rows(columns, rows, "fr-FR", reference_styles);
    expect_bytes(got, want);
    expect_bytes(styles.to_xml(), reference_styles.to_xml());
    // Guards against the random input degenerating to a few formats, which would let the
    // comparison pass while testing little.
    EXPECT_GT(styles.cell_formats().size(), 40u) << "the input should exercise many formats";
}

}  // namespace
}  // namespace tessary
