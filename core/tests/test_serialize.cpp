// The four read-out texts of a parsed workbook: JSON number layouts, string escaping, key order,
// CSV quoting and Markdown escaping, each checked byte for byte.
#include "parse/serialize.h"

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "helpers.h"

namespace tessary::parse {
namespace {

using tessary::testing::expect_bytes;
using tessary::testing::expect_error;

// Non-finite values read out differently in the two layouts: plain prints "NaN", "inf" or "-inf",
// and JSON prints null for all of them, with the sign of NaN lost in both.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct NumCase {
    double v;
    std::string plain, json;
};
// Plain never switches to an exponent in these rows, even for 5e-324 or the largest double. JSON
// adds ".0" to whole numbers below 1e16 and uses an exponent from 1e16 up and from 1e-6 down. For
// example, 1e15 gives "1000000000000000.0" but 1e16 gives "1e+16", and 0.00001 stays decimal while
// 0.000001 gives "1e-6". The literal 9007199254740993.0 is 2^53+1, which a double cannot hold, so
// it is already 2^53 before either printer sees it.
const NumCase NUMBERS[] = {
    {0.0, "0", "0.0"},
    {-0.0, "-0", "-0.0"},
    {1, "1", "1.0"},
    {3, "3", "3.0"},
    {2.5, "2.5", "2.5"},
    {-2.5, "-2.5", "-2.5"},
    {0.1, "0.1", "0.1"},
    {12.5, "12.5", "12.5"},
    {45292, "45292", "45292.0"},
    {1e15, "1000000000000000", "1000000000000000.0"},
    {1e16, "10000000000000000", "1e+16"},
    {1.5e16, "15000000000000000", "1.5e+16"},
    {1e21, "1000000000000000000000", "1e+21"},
    {0.00001, "0.00001", "0.00001"},
    {0.000001, "0.000001", "1e-6"},
    {1.5e-7, "0.00000015", "1.5e-7"},
    {-1.5e-7, "-0.00000015", "-1.5e-7"},
    {1e-300, "0." + std::string(299, '0') + "1", "1e-300"},
    {1.7976931348623157e308, "17976931348623157" + std::string(292, '0'), "1.7976931348623157e+308"},
    {5e-324, "0." + std::string(323, '0') + "5", "5e-324"},
    {123456.789, "123456.789", "123456.789"},
    {9007199254740993.0, "9007199254740992", "9007199254740992.0"},
    {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
    {999999999999999, "999999999999999", "999999999999999.0"},
    {-999999999999999, "-999999999999999", "-999999999999999.0"},
    {4503599627370495.5, "4503599627370495.5", "4503599627370495.5"},
    {-7, "-7", "-7.0"},
    {NaN, "NaN", "null"},
    {-NaN, "NaN", "null"},
    {INF, "inf", "null"},
    {-INF, "-inf", "null"},
};

TEST(Numbers, PlainAndJsonLayouts) {
    for (const NumCase& c : NUMBERS) {
        std::string plain = "<", json = "<";  // appenders keep what is there
        push_plain_number(plain, c.v);
        push_json_number(json, c.v);
        // Each failure message carries the case's other text, so a failing row can be found in the
        // table.
        EXPECT_EQ(plain, "<" + c.plain) << c.json;
        EXPECT_EQ(json, "<" + c.json) << c.plain;
    }
}

// A sheet from cells given as a small literal language: each row a list of cells.
struct Cell {
    // Only the field that matches kind is read: text for Str and DateText, number for Float, flag
    // for Bool.
    CellKind kind;
    std::string text;
    double number = 0;
    bool flag = false;
};
Cell S(std::string t) { return {CellKind::Str, std::move(t)}; }
Cell D(std::string t) { return {CellKind::DateText, std::move(t)}; }
Cell N(double v) { return {CellKind::Float, "", v}; }
Cell B(bool v) { return {CellKind::Bool, "", 0, v}; }
Cell E() { return {CellKind::Empty, ""}; }

// Empty, Float and Bool cells go through push_cell, and every other kind through push_text with
// its kind. end_row runs even for a row with no cells, so {} adds an empty row.
ParsedSheet sheet_of(std::string name, const std::vector<std::vector<Cell>>& rows) {
    ParsedSheet s;
    s.name = std::move(name);
    for (const auto& row : rows) {
        for (const Cell& c : row) {
            switch (c.kind) {
                case CellKind::Empty: s.push_cell(CellValue::empty()); break;
                case CellKind::Float: s.push_cell(CellValue::num(c.number)); break;
                case CellKind::Bool: s.push_cell(CellValue::boolean(c.flag)); break;
                default: s.push_text(c.kind, c.text); break;
            }
        }
        s.end_row();
    }
    return s;
}

ParsedWorkbook book_of(std::vector<ParsedSheet> sheets) {
    ParsedWorkbook b;
    b.sheets = std::move(sheets);
    return b;
}

// A workbook with no sheets still prints an empty sheets array, and the typed form always puts
// schemaVersion first.
TEST(Serialize, NoSheets) {
    ParsedWorkbook empty;
    expect_bytes(to_json_grid(empty), "{\"sheets\":[]}");
    expect_bytes(to_json_typed(empty), "{\"schemaVersion\":\"1.0\",\"sheets\":[]}");
}

// The kinds are mapped as follows. Float 1 prints "1.0" in JSON but "1" in CSV and Markdown. Bool
// prints true/false in JSON but TRUE/FALSE in CSV and Markdown. Empty prints null in the grid, a
// blank object with no value key in the typed form, and an empty field in CSV and Markdown.
// DateText stays a string, typed "date".
TEST(Serialize, OneRowOfEveryKindInAllFourForms) {
    ParsedWorkbook b = book_of({sheet_of("Q1", {{N(1), S("x"), B(true), E(), D("2024-01-01"), B(false)}})});
    expect_bytes(to_json_grid(b),
                 "{\"sheets\":[{\"name\":\"Q1\",\"rows\":["
                     "[1.0,\"x\",true,null,\"2024-01-01\",false]"
                 "]}]}");
    expect_bytes(to_json_typed(b),
                 "{\"schemaVersion\":\"1.0\",\"sheets\":[{\"name\":\"Q1\",\"rows\":["
                     "{\"cells\":["
                         "{\"type\":\"number\",\"value\":1.0},"
                         "{\"type\":\"string\",\"value\":\"x\"},"
                         "{\"type\":\"boolean\",\"value\":true},"
                         "{\"type\":\"blank\"},"
                         "{\"type\":\"date\",\"value\":\"2024-01-01\"},"
                         "{\"type\":\"boolean\",\"value\":false}"
                     "]}"
                 "]}]}");
    expect_bytes(to_csv(b.sheets[0]), "1,x,TRUE,,2024-01-01,FALSE\n");
    // The first row becomes the Markdown header with its separator line under it, so a one-row
    // sheet has no body lines.
    expect_bytes(to_markdown(b.sheets[0]),
                 "| 1 | x | TRUE |  | 2024-01-01 | FALSE |\n"
                 "| --- | --- | --- | --- | --- | --- |\n");
}

TEST(Serialize, RaggedRowsSheetsAndSpecialNumbers) {
    ParsedWorkbook b = book_of({
        sheet_of("A", {{N(1e16), N(0.000001)}, {}, {N(NaN), N(-INF)}}),
        sheet_of("say \"hi\"\\", {}),
    });
    // An empty row prints as [], and NaN and -inf as null. The sheet name's quote and backslash
    // are escaped.
    expect_bytes(to_json_grid(b),
                 "{\"sheets\":["
                     "{\"name\":\"A\",\"rows\":[[1e+16,1e-6],[],[null,null]]},"
                     "{\"name\":\"say \\\"hi\\\"\\\\\",\"rows\":[]}"
                 "]}");
    expect_bytes(to_json_typed(b),
                 "{\"schemaVersion\":\"1.0\",\"sheets\":["
                     "{\"name\":\"A\",\"rows\":["
                         "{\"cells\":[{\"type\":\"number\",\"value\":1e+16},"
                                     "{\"type\":\"number\",\"value\":1e-6}]},"
                         "{\"cells\":[]},"
                         "{\"cells\":[{\"type\":\"number\",\"value\":null},"
                                     "{\"type\":\"number\",\"value\":null}]}"
                     "]},"
                     "{\"name\":\"say \\\"hi\\\"\\\\\",\"rows\":[]}"
                 "]}");
    // CSV uses the plain layout, so NaN and -inf appear as text there, and the empty row is a bare
    // line feed. An empty sheet gives an empty string in both CSV and Markdown.
    expect_bytes(to_csv(b.sheets[0]), "10000000000000000,0.000001\n\nNaN,-inf\n");
    expect_bytes(to_csv(b.sheets[1]), "");
    expect_bytes(to_markdown(b.sheets[1]), "");
}

TEST(Serialize, JsonStringEscapes) {
    ParsedWorkbook b = book_of({sheet_of("s", {{S("a\x01" "b"), S("caf\xc3\xa9/"), S("t\tn\nr\rf\fb\b\x1f")}})});
    expect_bytes(to_json_grid(b),
                 "{\"sheets\":[{\"name\":\"s\",\"rows\":[["
                     "\"a\\u0001b\",\"caf\xc3\xa9/\",\"t\\tn\\nr\\rf\\fb\\b\\u001f\""
                 "]]}]}");
}

struct CsvCase {
    std::string_view text, field;
};
// A field is quoted only when it holds a comma, a quote, LF or CR, and each inner quote is
// doubled. For example, two quotes become four, and wrapping them gives six. Leading spaces,
// semicolons and pipes are left bare.
constexpr CsvCase CSV_FIELDS[] = {
    {"plain", "plain"},
    {"a,b", "\"a,b\""},
    {"a\"b", "\"a\"\"b\""},
    {"\"\"", "\"\"\"\"\"\""},
    {"two\nlines", "\"two\nlines\""},
    {"cr\rhere", "\"cr\rhere\""},
    {" lead", " lead"},
    {"semi;colon|pipe", "semi;colon|pipe"},
};

TEST(Csv, QuotesFieldsThatNeedIt) {
    for (const CsvCase& c : CSV_FIELDS) {
        // Each text appears twice in the row, so the comma between fields and the closing line
        // feed are checked as well.
        ParsedSheet s = sheet_of("s", {{S(std::string(c.text)), S(std::string(c.text))}});
        std::string f(c.field);
        EXPECT_EQ(to_csv(s), f + "," + f + "\n") << c.text;
    }
}

TEST(Markdown, EscapesPipesAndLineFeedsOnly) {
    // The widest row sets the table width, so the one-cell header is padded to three cells. A pipe
    // becomes \|, a line feed becomes a space, and backslash, CR and asterisks stay as they are.
    ParsedSheet s = sheet_of("s", {{S("a|b")}, {S("two\nlines"), S("back\\slash\r*md*"), N(2.5)}});
    expect_bytes(to_markdown(s),
                 "| a\\|b |  |  |\n"
                 "| --- | --- | --- |\n"
                 "| two lines | back\\slash\r*md* | 2.5 |\n");
}

TEST(Markdown, RowsOfWidthZero) {
    // A row of width zero prints as a lone "|", for the header, the separator and the body row
    // alike.
    ParsedSheet s = sheet_of("s", {{}, {}});
    expect_bytes(to_markdown(s), "|\n|\n|\n");
}

TEST(Markdown, MdRowPadsToWidth) {
    ParsedSheet s = sheet_of("s", {{S("a"), S("b")}});
    std::string out = "x";
    // md_row appends to what out already holds and pads the row with empty cells up to the width
    // passed in.
    md_row(out, s, s.row(0), 3);
    expect_bytes(out, "x| a | b |  |\n");
}

TEST(Serialize, SharedArenaCells) {
    auto arena = std::make_shared<const std::string>("helloworld");
    ParsedSheet s;
    s.name = "s";
    s.set_shared(arena);
    // push_shared takes an offset and a length into the arena, so (5,5) reads "world" and (0,5)
    // reads "hello". Shared and owned text may be mixed in one row, and their order is kept.
    s.push_shared(5, 5);
    s.push_text(CellKind::Str, "own");
    s.push_shared(0, 5);
    s.end_row();
    ParsedWorkbook b = book_of({});
    b.sheets.push_back(std::move(s));
    expect_bytes(to_csv(b.sheets[0]), "world,own,hello\n");
    expect_bytes(to_json_grid(b), "{\"sheets\":[{\"name\":\"s\",\"rows\":[[\"world\",\"own\",\"hello\"]]}]}");
}

// The same sheet built with its Empty cells and empty rows stored, and with them as counts (a gap
// before a cell, a run of empty rows): every read-out prints both alike.
TEST(Serialize, CountsPrintAsStoredCells) {
    ParsedSheet stored = sheet_of("s", {{}, {}, {E(), E(), N(1)}, {}, {}, {}, {S("a"), E(), E(), B(true), E()}, {E()}});
    ParsedSheet counted;
    counted.name = "s";
    // push_empty_rows(n) stands for n empty rows, and skip_cells(n) for n Empty cells before the
    // next pushed cell.
    counted.push_empty_rows(2);
    counted.skip_cells(2);
    counted.push_cell(CellValue::num(1));
    counted.end_row();
    counted.push_empty_rows(1);
    // Two runs in a row add up: 1 + 2 match the three stored empty rows.
    counted.push_empty_rows(2);
    counted.push_text(CellKind::Str, "a");
    counted.skip_cells(2);
    counted.push_cell(CellValue::boolean(true));
    counted.push_cell(CellValue::empty());
    counted.end_row();
    counted.skip_cells(1);  // a pending gap and a cell, dropped with their row
    counted.push_cell(CellValue::empty());
    counted.drop_open_row();
    // After the drop, this lone Empty cell forms the last row, matching the stored {E()}.
    counted.push_cell(CellValue::empty());
    counted.end_row();
    EXPECT_EQ(counted.row_count(), stored.row_count());
    // Both builds count 8 rows, while the counted one keeps only 6 stored rows.
    EXPECT_EQ(counted.stored_rows(), 6u);
    ParsedWorkbook a = book_of({}), b = book_of({});
    a.sheets.push_back(stored);
    b.sheets.push_back(counted);
    expect_bytes(to_json_grid(b), to_json_grid(a));
    expect_bytes(to_json_typed(b), to_json_typed(a));
    expect_bytes(to_csv(counted), to_csv(stored));
    expect_bytes(to_markdown(counted), to_markdown(stored));
    // A trailing Empty cell still prints its comma, and a row holding one Empty cell prints as an
    // empty line.
    expect_bytes(to_csv(counted), "\n\n,,1\n\n\n\na,,,TRUE,\n\n");
    // A header that is a run of empty rows.
    ParsedSheet run;
    run.push_empty_rows(2);
    run.skip_cells(1);
    run.push_cell(CellValue::num(2));
    run.end_row();
    // The gap plus the cell make the width 2, so the header, which is an empty row from the run,
    // and the second empty row are both padded to two cells.
    expect_bytes(to_markdown(run),
                 "|  |  |\n"
                 "| --- | --- |\n"
                 "|  |  |\n"
                 "|  | 2 |\n");
}

TEST(PrintedCells, CountsWhatEachFormPrints) {
    // Rows of printed widths 0, 0, 3, 1: an empty row counts as one cell.
    ParsedSheet s;
    s.push_empty_rows(2);
    s.skip_cells(2);
    s.push_cell(CellValue::num(1));
    s.end_row();
    s.push_cell(CellValue::num(2));
    s.end_row();
    EXPECT_EQ(printed_cells(s, false), 2u + 3 + 1);
    // The padded count gives every row the widest width: 4 rows times 3 cells is 12.
    EXPECT_EQ(printed_cells(s, true), 4u * 3);
    ParsedSheet empty;
    EXPECT_EQ(printed_cells(empty, false), 0u);
    EXPECT_EQ(printed_cells(empty, true), 0u);
    ParsedSheet blank_rows;
    blank_rows.push_empty_rows(5);
    EXPECT_EQ(printed_cells(blank_rows, true), 5u);
    ParsedWorkbook book = book_of({});
    book.sheets = {s, empty, blank_rows};
    // The workbook total adds each sheet's unpadded count: 6, 0 and 5.
    EXPECT_EQ(printed_cells(book), 6u + 0 + 5);
    // Counts that would pass 2^64 stay at the largest value.
    ParsedSheet huge;
    // The sheet has about 2^52 rows, each 16384 cells wide after the gap and the cell. That is
    // about 2^66 cells, which is past 2^64.
    for (int i = 0; i < (1 << 20); ++i) huge.push_empty_rows(0xFFFFFFFFu);
    huge.skip_cells(16383);
    huge.push_cell(CellValue::empty());
    huge.end_row();
    EXPECT_EQ(printed_cells(huge, true), UINT64_MAX);

    // A count equal to the limit passes, and the error text gives both numbers in full decimal.
    EXPECT_TRUE(check_max_cells(6, 6).ok());
    EXPECT_TRUE(check_max_cells(0, 0).ok());
    expect_error(check_max_cells(7, 6), ErrorCode::SchemaViolation, "grid of 7 cells exceeds max_cells=6");
    expect_error(check_max_cells(UINT64_MAX, 0), ErrorCode::SchemaViolation,
                 "grid of 18446744073709551615 cells exceeds max_cells=0");
}

// A Markdown table too large to hold fails at its first allocation, before anything is written.
TEST(Markdown, TooLargeToHoldFailsAtOnce) {
    ParsedSheet s;
    // The sheet has about 4.3e12 rows of 16384 cells each, far more than can be held.
    for (int i = 0; i < 1000; ++i) s.push_empty_rows(0xFFFFFFFFu);
    s.skip_cells(16383);
    s.push_cell(CellValue::num(1));
    s.end_row();
    EXPECT_THROW(to_markdown(s), std::bad_alloc);
}

}  // namespace
}  // namespace tessary::parse
