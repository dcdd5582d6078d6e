// The worksheet frame (prefix and suffix) and the opening tag of a cell.
#include <string>
#include <vector>

#include "helpers.h"
#include "worksheet.h"

namespace tessary {
namespace {

using testing::expect_bytes;
using testing::expect_error;

// ---- Frame ----

constexpr std::string_view HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
// The view element sheet_prefix writes when no pane is frozen; the pane and selection go between
// its tags otherwise.
constexpr std::string_view EMPTY_VIEW =
    "<sheetViews><sheetView workbookViewId=\"0\"></sheetView></sheetViews>";
// The same default row height is expected in every frame, whatever the sheet holds.
constexpr std::string_view FORMAT_PR = "<sheetFormatPr defaultRowHeight=\"15\"/>";

// Renders each lint as "Name: message" on its own line in push order, so one string comparison
// checks both the lints and their order; no lints gives "".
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

// Zero rows and cells give the single-cell dimension A1. No cols or sheetPr element is written,
// and sheetData is left open for the rows that sheet_suffix later closes.
TEST(SheetPrefix, EmptySheet) {
    Sheet sheet;
    Diagnostics lints;
    expect_bytes(sheet_prefix(sheet, 0, 0, lints),
                 std::string(HEAD) +
                     "<dimension ref=\"A1\"/>" +
                     std::string(EMPTY_VIEW) +
                     std::string(FORMAT_PR) +
                     "<sheetData>");
    EXPECT_TRUE(lints.lints().empty());
}

// The counts are rows, then columns. Zero rows gives "A1", while zero columns with rows still
// spans column A (2, 0 gives A1:A2). A single cell is written as A1:A1, not A1.
TEST(SheetPrefix, DimensionFromCounts) {
    struct Case {
        uint32_t rows, cells;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {0, 5, "A1"},          {10, 3, "A1:C10"},         {2, 0, "A1:A2"},
        {3, 4, "A1:D3"},       {1, 1, "A1:A1"},           {1048576, 16384, "A1:XFD1048576"},
        {UINT32_MAX, UINT32_MAX, "A1:MWLQKWU4294967295"},
    };
    for (const Case& c : cases) {
        Sheet sheet;
        Diagnostics lints;
        std::string got = sheet_prefix(sheet, c.rows, c.cells, lints);
        std::string want = "<dimension ref=\"" + std::string(c.want) + "\"/>";
        // Only the dimension element is checked, as a substring of the whole prefix.
        EXPECT_NE(got.find(want), std::string::npos) << got;
    }
}

// Frozen rows become ySplit and frozen columns xSplit. topLeftCell and the selection name the
// first unfrozen cell: 1 row and 2 columns give C2. Zero or absent splits write no pane at all.
TEST(SheetPrefix, FrozenPanes) {
    struct Case {
        std::optional<uint32_t> rows, cols;
        std::string_view view;
        std::string_view lints;
    };
    const Case cases[] = {
        {1, std::nullopt,
         "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomRight\" state=\"frozen\"/>"
         "<selection pane=\"bottomRight\" activeCell=\"A2\" sqref=\"A2\"/>",
         ""},
        {std::nullopt, 2,
         "<pane xSplit=\"2\" topLeftCell=\"C1\" activePane=\"bottomRight\" state=\"frozen\"/>"
         "<selection pane=\"bottomRight\" activeCell=\"C1\" sqref=\"C1\"/>",
         ""},
        {1, 2,
         "<pane xSplit=\"2\" ySplit=\"1\" topLeftCell=\"C2\" activePane=\"bottomRight\" "
         "state=\"frozen\"/>"
         "<selection pane=\"bottomRight\" activeCell=\"C2\" sqref=\"C2\"/>",
         ""},
        {0, 0, "", ""},
        {std::nullopt, std::nullopt, "", ""},
        {20000, UINT32_MAX,
         "<pane xSplit=\"16384\" ySplit=\"16384\" topLeftCell=\"XFE16385\" activePane=\"bottomRight\" "
         "state=\"frozen\"/>"
         "<selection pane=\"bottomRight\" activeCell=\"XFE16385\" sqref=\"XFE16385\"/>",
         "ClampedFreeze: freeze split 20000 clamped to 16384\n"
         "ClampedFreeze: freeze split 4294967295 clamped to 16384\n"},
        {16384, std::nullopt,
         "<pane ySplit=\"16384\" topLeftCell=\"A16385\" activePane=\"bottomRight\" "
         "state=\"frozen\"/>"
         "<selection pane=\"bottomRight\" activeCell=\"A16385\" sqref=\"A16385\"/>",
         ""},
    };
    for (const Case& c : cases) {
        Sheet sheet;
        // Freeze takes rows first, then columns.
        sheet.freeze = Freeze{c.rows, c.cols};
        Diagnostics lints;
        // Zero counts keep the dimension at A1, so only the view section differs between cases.
        expect_bytes(sheet_prefix(sheet, 0, 0, lints),
                     std::string(HEAD) +
                         "<dimension ref=\"A1\"/>"
                         "<sheetViews><sheetView workbookViewId=\"0\">" +
                             std::string(c.view) +
                         "</sheetView></sheetViews>" +
                         std::string(FORMAT_PR) +
                         "<sheetData>");
        // 16384 is at the limit and is not clamped, so that case expects no lint.
        EXPECT_EQ(lints_text(lints), c.lints);
    }
}

// An unset width writes 8.43 with no customWidth. Any set width, even 0, adds customWidth and is
// clamped to 0..255. Outline levels are clamped to 7, and level 0 and hidden=false are omitted.
TEST(SheetPrefix, Columns) {
    struct Case {
        Column column;
        bool collapsed;
        std::string_view col;
        std::string_view lints;
    };
    // Builds a Column from the three optional fields under test, leaving all others at their
    // defaults.
    auto col = [](std::optional<double> width, std::optional<uint32_t> level,
                  std::optional<bool> hidden) {
        Column c;
        c.width = width;
        c.outline_level = level;
        c.hidden = hidden;
        return c;
    };
    const Case cases[] = {
        {col({}, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"8.43\"/>", ""},
        {col(8, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"8\" customWidth=\"1\"/>", ""},
        {col(8.5, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"8.5\" customWidth=\"1\"/>", ""},
        {col(255, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\"/>", ""},
        {col(0, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"0\" customWidth=\"1\"/>", ""},
        {col(300, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\"/>",
         "ClampedColumnWidth: column width 300 clamped to 255\n"},
        {col(-2, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"0\" customWidth=\"1\"/>",
         "ClampedColumnWidth: column width -2 clamped to 0\n"},
        {col(255.5, {}, {}), false, "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\"/>",
         "ClampedColumnWidth: column width 255.5 clamped to 255\n"},
        {col({}, 0, {}), false, "<col min=\"1\" max=\"1\" width=\"8.43\"/>", ""},
        {col({}, 7, {}), false, "<col min=\"1\" max=\"1\" width=\"8.43\" outlineLevel=\"7\"/>", ""},
        {col({}, 9, {}), false, "<col min=\"1\" max=\"1\" width=\"8.43\" outlineLevel=\"7\"/>",
         "ClampedOutlineLevel: outline level 9 clamped to 7\n"},
        {col(300, 8, {}), false,
         "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\" outlineLevel=\"7\"/>",
         "ClampedColumnWidth: column width 300 clamped to 255\n"
         "ClampedOutlineLevel: outline level 8 clamped to 7\n"},
        {col({}, {}, true), false, "<col min=\"1\" max=\"1\" width=\"8.43\" hidden=\"1\"/>", ""},
        {col({}, {}, false), false, "<col min=\"1\" max=\"1\" width=\"8.43\"/>", ""},
        {col({}, 1, false), true,
         "<col min=\"1\" max=\"1\" width=\"8.43\" outlineLevel=\"1\" hidden=\"1\"/>", ""},
        {col({}, 0, false), true, "<col min=\"1\" max=\"1\" width=\"8.43\"/>", ""},
        {col({}, {}, true), true, "<col min=\"1\" max=\"1\" width=\"8.43\" hidden=\"1\"/>", ""},
    };
    const std::string_view sheet_pr =
        "<sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/></sheetPr>";
    for (const Case& c : cases) {
        Sheet sheet;
        sheet.columns = {c.column};
        // Having an outline adds the sheetPr element before the dimension; the collapsed flag does
        // not change that element.
        if (c.collapsed) sheet.outline = Outline{true};
        Diagnostics lints;
        // Each case has one column, so min and max are both 1. Widths print in shortest form: 8
        // gives "8" and 8.5 gives "8.5".
        expect_bytes(sheet_prefix(sheet, 0, 0, lints),
                     std::string(HEAD) + std::string(c.collapsed ? sheet_pr : "") +
                         "<dimension ref=\"A1\"/>" +
                         std::string(EMPTY_VIEW) +
                         std::string(FORMAT_PR) +
                         "<cols>" +
                             std::string(c.col) +
                         "</cols>"
                         "<sheetData>");
        EXPECT_EQ(lints_text(lints), c.lints) << c.col;
    }
}

// Everything at once, with the lints in the order frozen rows, frozen columns, then column by
// column its width before its outline level.
TEST(SheetPrefix, FullFrameAndLintOrder) {
    // A default Outline still writes sheetPr. Column b's key and column c's style do not appear in
    // the col elements.
    Sheet sheet;
    sheet.outline = Outline{};
    sheet.freeze = Freeze{20001, 20002};
    Column a;
    a.width = 300;
    a.outline_level = 9;
    Column b;
    b.key = "ignored";
    b.width = 12.25;
    b.outline_level = 2;
    Column c;
    c.width = -1;
    c.hidden = true;
    c.style = CellStyle{};
    // Columns are numbered by position, starting at 1, which gives min and max.
    sheet.columns = {a, b, c};
    Diagnostics lints;
    // Counts 3 and 4 give the dimension A1:D3.
    expect_bytes(sheet_prefix(sheet, 3, 4, lints),
                 std::string(HEAD) +
                     "<sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/></sheetPr>"
                     "<dimension ref=\"A1:D3\"/>"
                     "<sheetViews>"
                       "<sheetView workbookViewId=\"0\">"
                         "<pane xSplit=\"16384\" ySplit=\"16384\" topLeftCell=\"XFE16385\" "
                         "activePane=\"bottomRight\" state=\"frozen\"/>"
                         "<selection pane=\"bottomRight\" activeCell=\"XFE16385\" "
                         "sqref=\"XFE16385\"/>"
                       "</sheetView>"
                     "</sheetViews>"
                     "<sheetFormatPr defaultRowHeight=\"15\"/>"
                     "<cols>"
                       "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\" outlineLevel=\"7\"/>"
                       "<col min=\"2\" max=\"2\" width=\"12.25\" customWidth=\"1\" outlineLevel=\"2\"/>"
                       "<col min=\"3\" max=\"3\" width=\"0\" customWidth=\"1\" hidden=\"1\"/>"
                     "</cols>"
                     "<sheetData>");
    // Column b is within range and adds no lint. Column c's width of -1 is clamped to 0.
    EXPECT_EQ(lints_text(lints),
              "ClampedFreeze: freeze split 20001 clamped to 16384\n"
              "ClampedFreeze: freeze split 20002 clamped to 16384\n"
              "ClampedColumnWidth: column width 300 clamped to 255\n"
              "ClampedOutlineLevel: outline level 9 clamped to 7\n"
              "ClampedColumnWidth: column width -1 clamped to 0\n");
}

// With no merges the suffix just closes sheetData and worksheet, with no mergeCells element.
TEST(SheetSuffix, WithoutMerges) {
    Diagnostics lints;
    Result<std::string> got = sheet_suffix({}, lints);
    ASSERT_TRUE(got.ok());
    expect_bytes(got.value(), "</sheetData></worksheet>");
}

// Duplicates are exact string matches. The first occurrence keeps its place, count is the number
// of merges kept, and lints are appended after the ones already in the list.
TEST(SheetSuffix, KeepsFirstOfDuplicates) {
    Diagnostics lints;
    lints.push(LintCode::ClampedFreeze, "earlier");
    Result<std::string> got =
        sheet_suffix({"A1:B2", "C3:D4", "A1:B2", "XFD1:A1048576", "C3:D4"}, lints);
    ASSERT_TRUE(got.ok());
    expect_bytes(got.value(),
                 "</sheetData>"
                 "<mergeCells count=\"3\">"
                   "<mergeCell ref=\"A1:B2\"/>"
                   "<mergeCell ref=\"C3:D4\"/>"
                   "<mergeCell ref=\"XFD1:A1048576\"/>"
                 "</mergeCells>"
                 "</worksheet>");
    EXPECT_EQ(lints_text(lints),
              "ClampedFreeze: earlier\n"
              "DroppedDuplicateMerge: duplicate merge A1:B2 dropped\n"
              "DroppedDuplicateMerge: duplicate merge C3:D4 dropped\n");
}

// A range must be two uppercase, relative A1-style references with rows from 1, joined by exactly
// one colon. Anything else, including $ markers, spaces, a third part or row 0, fails with
// BadCellRef.
TEST(SheetSuffix, RejectsInvalidRanges) {
    struct Case {
        std::string in;
        std::string_view message;
    };
    const Case cases[] = {
        {"A1", "invalid merge range \"A1\""},
        {"a1:B2", "invalid merge range \"a1:B2\""},
        {"A1:B2:C3", "invalid merge range \"A1:B2:C3\""},
        {"$A$1:B2", "invalid merge range \"$A$1:B2\""},
        {":", "invalid merge range \":\""},
        {"A1:", "invalid merge range \"A1:\""},
        {"A1:B0", "invalid merge range \"A1:B0\""},
        {"A1 :B2", "invalid merge range \"A1 :B2\""},
        {"\"\\\n:\t", "invalid merge range \"\\\"\\\\\\n:\\t\""},
        {std::string("A1\0:B2", 6), "invalid merge range \"A1\\0:B2\""},
    };
    for (const Case& c : cases) {
        Diagnostics lints;
        // The bad range sits between two equal ranges, so the lint list shows whether checking
        // stopped at the bad range.
        expect_error(sheet_suffix({"A1:A2", c.in, "A1:A2"}, lints), ErrorCode::BadCellRef,
                     c.message);
        EXPECT_TRUE(lints.lints().empty()) << "the duplicate after the bad range is never reached";
    }
}

// Validity is tested before duplication, so a bad range after a duplicate still fails and the
// duplicate's lint stays in the list.
TEST(SheetSuffix, DuplicateLintStaysWhenALaterRangeFails) {
    // A failure does not roll back lints pushed for earlier duplicates.
    Diagnostics lints;
    expect_error(sheet_suffix({"A1:B2", "A1:B2", "nope"}, lints), ErrorCode::BadCellRef,
                 "invalid merge range \"nope\"");
    EXPECT_EQ(lints_text(lints), "DroppedDuplicateMerge: duplicate merge A1:B2 dropped\n");
}

// Appends the unterminated start of a cell element. The column is zero-based (0 gives A) and the
// row is used as given. Style 0 is omitted, and the type text is appended verbatim.
TEST(WriteOpenTag, WritesReferenceStyleAndType) {
    struct Case {
        uint64_t row;
        uint32_t col, style;
        std::string_view type, want;
    };
    constexpr Case cases[] = {
        {5, 0, 0, "", "<c r=\"A5\""},
        {7, 1, 3, " t=\"b\"", "<c r=\"B7\" s=\"3\" t=\"b\""},
        {1048576, 16383, 4294967295u, " t=\"inlineStr\"",
         "<c r=\"XFD1048576\" s=\"4294967295\" t=\"inlineStr\""},
        {4294967296u, 4294967295u, 0, "", "<c r=\"MWLQKWV4294967296\""},
    };
    for (const Case& c : cases) {
        // The "<row>" prefix checks that write_open_tag appends rather than overwriting.
        std::string out = "<row>";
        write_open_tag(out, c.row, c.col, c.style, c.type);
        EXPECT_EQ(out, "<row>" + std::string(c.want));
    }
}

}  // namespace
}  // namespace tessary
