/*
 * Tests the streaming WorkbookWriter against the one-shot write and write_rows functions. Sheets
 * are opened with start_sheet, rows are fed one at a time with write_row, and finish consumes the
 * writer to return the package bytes and lints. Most tests build the same content with the
 * one-shot path and compare bytes, so equal output means streaming changed nothing. The tests
 * cover rows dropped when no sheet is open, name checks that leave the writer unchanged on
 * refusal, merge errors that surface when a sheet is closed, failed rows that leave no trace, lint
 * order and password output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "lib.h"
#include "stored_zip.h"
#include "writer.h"

namespace tessary {
namespace {

using testing::entry;
using testing::expect_bytes;
using testing::expect_error;
using testing::python_check;
using testing::python_has;

Cell num(double v) { return NumberCell{v, std::nullopt, std::nullopt}; }
Cell str(std::string v) { return StringCell{std::move(v), std::nullopt}; }
// Builds a currency cell from an integer amount and a currency code, as in cur(1999, "EUR").
Cell cur(int64_t minor, std::string code) {
    CurrencyCell c;
    c.value = minor;
    c.currency->code = std::move(code);
    return c;
}
// The cell text is fixed; only the style's fill string varies, which lets a test hand write_row a
// colour to check.
Cell filled(std::string fill) {
    CellStyle style;
    style.fill = std::move(fill);
    return StringCell{"x", style};
}
Row row(std::vector<Cell> cells) {
    Row r;
    r.cells = std::move(cells);
    return r;
}
Sheet sheet(std::string name, std::vector<Row> rows = {}) {
    Sheet s;
    s.name = std::move(name);
    s.rows = std::move(rows);
    return s;
}

// finish is called on an rvalue, so the writer is used up. On failure the error message is
// recorded and an empty WriteResult is returned, so the byte comparison that follows fails in the
// test rather than crashing.
WriteResult finish_ok(WorkbookWriter& w) {
    Result<WriteResult> r = std::move(w).finish();
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r.value()) : WriteResult{};
}

// A streamed workbook is byte for byte the one-shot write of the same sheets and rows.
TEST(WorkbookWriter, StreamsTheOneShotPackage) {
    // The book has a locale, merges, a freeze, a styled column, an empty sheet and currency cells,
    // so the streamed frame is compared on all of these at once.
    Workbook book;
    book.locale = "de-DE";
    Sheet a = sheet("Data", {row({str("a"), num(1), cur(1999, "EUR"), num(4)}), row({num(2)}),
                            row({str("c"), num(3)})});
    a.merges = {"A5:B5"};
    a.freeze = Freeze{1, 1};
    a.columns.resize(2);
    a.columns[1].style.emplace().fill = "#00FF00";
    book.sheets = {a, sheet("Empty"), sheet("Last", {row({cur(5, "USD")})})};
    WriteOptions opts;
    opts.meta.author = "me";
    Result<WriteResult> want = write(book, opts);
    ASSERT_TRUE(want.ok());

    // The locale passed here must equal book.locale, or the two packages would differ.
    WorkbookWriter w("de-DE", opts);
    for (const Sheet& s : book.sheets) {
        Sheet meta = s;
        // Because the bytes must match, start_sheet takes only the sheet's frame (name, merges,
        // freeze, columns); rows come only through write_row.
        meta.rows = {row({str("never written")})};  // rows of the metadata are ignored
        ASSERT_TRUE(w.start_sheet(meta).ok());
        for (const Row& r : s.rows) ASSERT_TRUE(w.write_row(r).ok());
    }
    const WriteResult got = finish_ok(w);
    expect_bytes(got.bytes.str(), want.value().bytes.str());
    // Three rows, the widest with four cells, give A1:D3; the merge A5:B5 lies outside the rows
    // and does not widen it.
    EXPECT_NE(entry(got.bytes.str(), "xl/worksheets/sheet1.xml").find("<dimension ref=\"A1:D3\"/>"),
              std::string::npos);
}

TEST(WorkbookWriter, RowsWithoutAnOpenSheetAreDropped) {
    // Rows written before any start_sheet are accepted but dropped, and close_open with nothing
    // open also succeeds.
    WorkbookWriter w(std::nullopt, {});
    EXPECT_TRUE(w.write_row(row({str("before")})).ok());
    EXPECT_TRUE(w.close_open().ok());
    ASSERT_TRUE(w.start_sheet(sheet("S")).ok());
    ASSERT_TRUE(w.write_row(row({num(1)})).ok());
    EXPECT_TRUE(w.close_open().ok());
    EXPECT_TRUE(w.close_open().ok()) << "second close does nothing";
    EXPECT_TRUE(w.write_row(row({str("after")})).ok());
    // Only S counts. The rows "before" and "after" leave no trace, as the comparison with a
    // one-row write_rows shows.
    EXPECT_EQ(w.sheet_count(), 1u);
    const WriteResult got = finish_ok(w);
    Result<WriteResult> want = write_rows("S", {}, {row({num(1)})}, std::nullopt, {});
    expect_bytes(got.bytes.str(), want.value().bytes.str());
}

// The names are started in order: each but the last must succeed, and the last must fail with this
// code and message.
struct NameCase {
    const char* what;
    std::vector<std::string> names;  // all but the last succeed
    ErrorCode code;
    std::string_view message;
};

// Sheet names follow the one-shot rules; a refused name leaves the writer as it was: the open
// sheet stays open and takes further rows.
TEST(WorkbookWriter, StartSheetChecksNamesAndChangesNothingOnFailure) {
    // "DATA" against "Data" shows that duplicates are found regardless of case; forty x's go past
    // the 31-character limit.
    const NameCase cases[] = {
        {"duplicate of the open sheet", {"Data", "DATA"}, ErrorCode::DuplicateSheetName,
         "duplicate sheet name \"DATA\""},
        {"duplicate of a closed sheet", {"a", "b", "A"}, ErrorCode::DuplicateSheetName,
         "duplicate sheet name \"A\""},
        {"empty", {"a", ""}, ErrorCode::InvalidSheetName, "sheet name must not be empty"},
        {"too long", {"a", std::string(40, 'x')}, ErrorCode::InvalidSheetName,
         "sheet name \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" exceeds 31 characters"},
        {"forbidden", {"a", "Q1/Q2"}, ErrorCode::InvalidSheetName,
         "sheet name \"Q1/Q2\" contains a forbidden character (: \\ / ? * [ ])"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        WorkbookWriter w(std::nullopt, {});
        Workbook book;
        // All but the last name are opened with one row each, numbered by index, and mirrored into
        // book so that write can build the expected package.
        for (size_t i = 0; i + 1 < c.names.size(); ++i) {
            ASSERT_TRUE(w.start_sheet(sheet(c.names[i])).ok());
            ASSERT_TRUE(w.write_row(row({num(static_cast<double>(i))})).ok());
            book.sheets.push_back(sheet(c.names[i], {row({num(static_cast<double>(i))})}));
        }
        expect_error(w.start_sheet(sheet(c.names.back())), c.code, c.message);
        // After a refusal the earlier sheet stays open, so the extra row lands in it; that is why
        // it is appended to book.sheets.back().
        EXPECT_TRUE(w.has_open_sheet());
        ASSERT_TRUE(w.write_row(row({str("more")})).ok());
        book.sheets.back().rows.push_back(row({str("more")}));
        expect_bytes(finish_ok(w).bytes.str(), write(book, {}).value().bytes.str());
    }
}

TEST(WorkbookWriter, FinishWithoutSheetsFails) {
    WorkbookWriter w(std::nullopt, {});
    // This row has no open sheet, so it is dropped and finish sees zero sheets.
    EXPECT_TRUE(w.write_row(row({num(1)})).ok());
    expect_error(std::move(w).finish(), ErrorCode::EmptyWorkbook,
                 "a workbook needs at least one sheet");
}

// A bad merge loses the sheet being closed; the writer goes on, and the lost sheet's name is free.
TEST(WorkbookWriter, BadMergeLosesOnlyThatSheet) {
    WorkbookWriter w(std::nullopt, {});
    Sheet bad = sheet("A");
    bad.merges = {"nope"};
    ASSERT_TRUE(w.start_sheet(bad).ok());
    ASSERT_TRUE(w.write_row(row({num(1)})).ok());
    // The merge ranges are checked only when sheet A closes, which start_sheet("B") does first.
    // The error is returned, A is lost, and B is not opened.
    expect_error(w.start_sheet(sheet("B")), ErrorCode::BadCellRef, "invalid merge range \"nope\"");
    EXPECT_FALSE(w.has_open_sheet()) << "the new sheet is not opened";
    // Nothing is open, so this row goes nowhere.
    EXPECT_TRUE(w.write_row(row({num(2)})).ok());  // dropped
    // A lost sheet's name is not kept, so "A" can be used again.
    ASSERT_TRUE(w.start_sheet(sheet("A")).ok());
    ASSERT_TRUE(w.write_row(row({num(3)})).ok());
    ASSERT_TRUE(w.start_sheet(sheet("B")).ok()) << "B was never opened";
    bad.merges = {"bad"};
    bad.name = "C";
    ASSERT_TRUE(w.start_sheet(bad).ok());
    // Closing C reports its merge error; the second close_open finds nothing open and succeeds.
    expect_error(w.close_open(), ErrorCode::BadCellRef, "invalid merge range \"bad\"");
    EXPECT_TRUE(w.close_open().ok());
    Workbook book;
    // Only the second A, holding row 3, and the empty B survive; the first A and C are gone.
    book.sheets = {sheet("A", {row({num(3)})}), sheet("B")};
    expect_bytes(finish_ok(w).bytes.str(), write(book, {}).value().bytes.str());

    // finish closes the open sheet itself, so that sheet's merge error is what finish returns.
    WorkbookWriter lost_all(std::nullopt, {});
    ASSERT_TRUE(lost_all.start_sheet(bad).ok());
    expect_error(std::move(lost_all).finish(), ErrorCode::BadCellRef,
                 "invalid merge range \"bad\"");
}

// A row that fails in its fourth cell leaves nothing behind: the next row takes its number, the
// sheet is the one-shot sheet of the good rows, and the package reads back elsewhere.
TEST(WorkbookWriter, FailedRowLeavesNothing) {
    WorkbookWriter w(std::nullopt, {});
    ASSERT_TRUE(w.start_sheet(sheet("S")).ok());
    ASSERT_TRUE(w.write_row(row({str("first"), num(1)})).ok());
    // The fourth cell's fill is not #rrggbb, so the row fails. Its outline level 12 would
    // otherwise have raised a clamp lint, which must not remain.
    Row broken = row({str("a"), num(2), str("c"), filled("#nothex"), num(5)});
    broken.outline_level = 12;
    expect_error(w.write_row(broken), ErrorCode::BadColor,
                 "invalid colour \"#nothex\"; expected #rrggbb hex");
    // Only the first row counts, so the next good row is written as row 2.
    EXPECT_EQ(w.open_rows(), 1u);
    EXPECT_TRUE(w.lints().lints().empty()) << "the failed row's lint is gone with it";
    ASSERT_TRUE(w.write_row(row({str("second"), num(2)})).ok());
    const WriteResult got = finish_ok(w);
    Result<WriteResult> want =
        write_rows("S", {}, {row({str("first"), num(1)}), row({str("second"), num(2)})},
                   std::nullopt, {});
    expect_bytes(entry(got.bytes.str(), "xl/worksheets/sheet1.xml"),
                 entry(want.value().bytes.str(), "xl/worksheets/sheet1.xml"));
    // The openpyxl read-back step is skipped when openpyxl is absent.
    if (!python_has("openpyxl")) GTEST_SKIP() << "openpyxl not installed";
    // The script loads the package named by its first argument and expects exactly the two good
    // rows.
    const std::string script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])['S']
got = [[c.value for c in r] for r in ws.iter_rows()]
assert got == [['first', 1], ['second', 2]], got
)";
    EXPECT_TRUE(python_check(got.bytes.str(), script, "writer_failed_row"));
}

// Streaming raises a sheet's row lints while the rows arrive, before its prefix and merge lints.
TEST(WorkbookWriter, RowLintsComeBeforeFrameLints) {
    WorkbookWriter w(std::nullopt, {});
    Sheet s = sheet("S");
    s.columns.resize(1);
    // A width of 300 is clamped to 255, the duplicate merge is dropped, and an outline level of 8
    // is clamped to 7, so each kind of lint is raised once.
    s.columns[0].width = 300;
    s.merges = {"A1:A2", "A1:A2"};
    ASSERT_TRUE(w.start_sheet(s).ok());
    Row r = row({num(1)});
    r.outline_level = 8;
    ASSERT_TRUE(w.write_row(r).ok());
    ASSERT_TRUE(w.start_sheet(sheet("T")).ok());
    r.outline_level = 10;
    ASSERT_TRUE(w.write_row(r).ok());
    const WriteResult got = finish_ok(w);
    std::vector<std::pair<std::string_view, std::string>> lints;
    for (const Lint& l : got.lints.lints()) lints.emplace_back(lint_name(l.code), l.message);
    // S's row lint comes first. Its column and merge lints follow, raised when S is closed by
    // start_sheet("T"), and T's row lint comes last.
    const std::vector<std::pair<std::string_view, std::string>> want = {
        {"ClampedOutlineLevel", "outline level 8 clamped to 7"},
        {"ClampedColumnWidth", "column width 300 clamped to 255"},
        {"DroppedDuplicateMerge", "duplicate merge A1:A2 dropped"},
        {"ClampedOutlineLevel", "outline level 10 clamped to 7"},
    };
    EXPECT_EQ(lints, want);
}

TEST(WorkbookWriter, PasswordEncryptsTheFinishedPackage) {
    WriteOptions opts;
    opts.password = "pw";
    WorkbookWriter w(std::nullopt, opts);
    ASSERT_TRUE(w.start_sheet(sheet("S")).ok());
    const WriteResult got = finish_ok(w);
    // Only the first eight bytes, a fixed signature, are compared: the output no longer starts
    // like a zip, but the test does not show that it decrypts.
    EXPECT_EQ(got.bytes.str().substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

}  // namespace
}  // namespace tessary
