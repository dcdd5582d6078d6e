/*
 * Exercises workbook validation. validate returns an error for a workbook with no sheets.
 * Otherwise it checks each sheet name in sheet order for emptiness, length in characters,
 * forbidden characters and case-insensitive duplicates, and stops at the first failure.
 * check_sheet_name returns a name's lowercased form and reads, but does not fill, a FoldedNames
 * set that the caller owns. FoldedNames and lower_into are also tested on their own: FoldedNames
 * as a set that is grown, erased from and rehashed, and lower_into as an appending lowercase
 * mapping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "model.h"
#include "validate.h"

namespace tessary {
namespace {

using tessary::testing::expect_error;

// Builds a workbook with one default Sheet per name, in the given order; the vector is taken by
// value, so moving the names out leaves the caller's vector untouched.
Workbook book_of(std::vector<std::string> names) {
    Workbook b;
    // The non-const reference lets std::move steal each string from the local copy instead of
    // copying it again.
    for (std::string& n : names) {
        Sheet s;
        s.name = std::move(n);
        b.sheets.push_back(std::move(s));
    }
    return b;
}

// Concatenates piece n times; n of zero or less gives an empty string. It is used to build names
// whose character count differs from their byte count.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += piece;
    return out;
}

// A default Workbook has no sheets, which is reported before any name check could run.
TEST(Validate, EmptyWorkbook) {
    expect_error(validate(Workbook{}), ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet");
}

// One validation scenario: names in sheet order, and the error expected for the first failing
// name. code is only read when message is non-empty.
struct Case {
    std::vector<std::string> names;
    ErrorCode code;
    // An empty message also covers the empty-name case, since that case carries a non-empty
    // expected text.
    std::string message;  // empty: valid
};

// Each expected message quotes the name with quotes, backslashes and control characters escaped,
// so one error line stays printable. For example, 39 'a' plus '/' is 40 characters and is reported
// for its length, not its slash.
const Case CASES[] = {
    {{"Sheet1"}, ErrorCode::InvalidSheetName, ""},
    {{std::string(31, 'a')}, ErrorCode::InvalidSheetName, ""},
    {{repeat("\xc3\xa9", 31)}, ErrorCode::InvalidSheetName, ""},  // 31 letters, 62 bytes
    {{repeat("\xf0\x9f\x98\x80", 31)}, ErrorCode::InvalidSheetName, ""},  // outside the BMP
    {{std::string(32, 'a')}, ErrorCode::InvalidSheetName,
     "sheet name \"" + std::string(32, 'a') + "\" exceeds 31 characters"},
    {{repeat("\xc3\xa9", 32)}, ErrorCode::InvalidSheetName,
     "sheet name \"" + repeat("\xc3\xa9", 32) + "\" exceeds 31 characters"},
    {{""}, ErrorCode::InvalidSheetName, "sheet name must not be empty"},
    {{"Q1/Q2"}, ErrorCode::InvalidSheetName,
     "sheet name \"Q1/Q2\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"a:b"}, ErrorCode::InvalidSheetName, "sheet name \"a:b\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"a\\b"}, ErrorCode::InvalidSheetName,
     "sheet name \"a\\\\b\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"a?"}, ErrorCode::InvalidSheetName, "sheet name \"a?\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"*"}, ErrorCode::InvalidSheetName, "sheet name \"*\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"[x"}, ErrorCode::InvalidSheetName, "sheet name \"[x\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"x]"}, ErrorCode::InvalidSheetName, "sheet name \"x]\" contains a forbidden character (: \\ / ? * [ ])"},
    // The length is checked before the characters.
    {{std::string(39, 'a') + "/"}, ErrorCode::InvalidSheetName,
     "sheet name \"" + std::string(39, 'a') + "/\" exceeds 31 characters"},
    {{"Data", "DATA"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"DATA\""},
    {{"a\"b", "A\"B"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"A\\\"B\""},
    {{"ok", ""}, ErrorCode::InvalidSheetName, "sheet name must not be empty"},
    {{"a/b", ""}, ErrorCode::InvalidSheetName,
     "sheet name \"a/b\" contains a forbidden character (: \\ / ? * [ ])"},
    {{"'quoted'", "   ", "History"}, ErrorCode::InvalidSheetName, ""},
    // Full Unicode lower case, not ASCII only, and not case folding.
    {{"\xc3\x84pfel", "\xc3\xa4PFEL"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"\xc3\xa4PFEL\""},
    {{"\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5"},
     ErrorCode::DuplicateSheetName,
     "duplicate sheet name \"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5\""},
    {{"Stra\xc3\x9f" "e", "STRASSE"}, ErrorCode::InvalidSheetName, ""},
    {{"\xe1\xba\x9e", "\xc3\x9f"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"\xc3\x9f\""},
    {{"\xc4\xb0", "i\xcc\x87"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"i\xcc\x87\""},
    {{"\xc4\xb0", "i"}, ErrorCode::InvalidSheetName, ""},
    {{"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"}, ErrorCode::DuplicateSheetName,
     "duplicate sheet name \"\xf0\x90\x90\xa8\""},
    // Capital sigma lowers to final sigma at the end of a word, to sigma elsewhere.
    {{"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}, ErrorCode::DuplicateSheetName,
     "duplicate sheet name \"\xce\xbf\xce\xb4\xce\xbf\xcf\x82\""},
    {{"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"}, ErrorCode::InvalidSheetName, ""},
    {{"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"}, ErrorCode::DuplicateSheetName,
     "duplicate sheet name \"\xcf\x83\xce\xb1\""},
    // Names are judged without the characters the workbook part cannot hold; messages quote the
    // name as given.
    {{"ab", "a\x01" "b"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"a\\u{1}b\""},
    {{"ab", "A\xef\xbf\xbe" "B"}, ErrorCode::DuplicateSheetName, "duplicate sheet name \"A\\u{fffe}B\""},
    {{"\x01\x02"}, ErrorCode::InvalidSheetName, "sheet name must not be empty"},
    {{"\xef\xbf\xbf"}, ErrorCode::InvalidSheetName, "sheet name must not be empty"},
    {{std::string(31, 'a') + "\x1f\x1f"}, ErrorCode::InvalidSheetName, ""},
    {{"a\tb", "ab"}, ErrorCode::InvalidSheetName, ""},  // tab is kept, so the names differ
    {{std::string(31, 'a') + "\t"}, ErrorCode::InvalidSheetName,
     "sheet name \"" + std::string(31, 'a') + "\\t\" exceeds 31 characters"},
};

// Every case builds a fresh workbook, so no FoldedNames state carries over between cases.
TEST(Validate, SheetNames) {
    for (const Case& c : CASES) {
        // Labels failures with the last name, which is where a duplicate is detected.
        SCOPED_TRACE(c.names.back());
        Status st = validate(book_of(c.names));
        if (c.message.empty()) {
            // gtest evaluates the streamed text only when the expectation fails, so error() is
            // read only on a failed status, and it shows which check rejected the names.
            EXPECT_TRUE(st.ok()) << st.error().message;
        } else {
            expect_error(st, c.code, c.message);
        }
    }
}

// A width of 300 and a malformed merge string would be clamped or rejected by sheet_prefix and
// sheet_suffix, but validate looks at sheet names alone.
TEST(Validate, OnlyNamesAreChecked) {
    Workbook b = book_of({"S"});
    Column wide;
    wide.width = 300;
    b.sheets[0].columns.push_back(wide);
    b.sheets[0].merges.push_back("not a range");
    EXPECT_TRUE(validate(b).ok());
}

// Accepted names come back lowercased. The same set decides duplicates once the caller inserts
// into it.
TEST(CheckSheetName, GivesTheFoldedNameOfAcceptedNames) {
    FoldedNames taken;
    Result<std::string> data = check_sheet_name("Data", taken);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value(), "data");
    EXPECT_TRUE(check_sheet_name("DATA", taken).ok());  // nothing is taken until the caller says so
    // From here "data" is taken, so any name that lowercases to it is a duplicate.
    taken.insert(data.value());
    // Forbidden characters are reported whatever the set holds.
    expect_error(check_sheet_name("a/b", taken), ErrorCode::InvalidSheetName,
                 "sheet name \"a/b\" contains a forbidden character (: \\ / ? * [ ])");
    expect_error(check_sheet_name("DATA", taken), ErrorCode::DuplicateSheetName, "duplicate sheet name \"DATA\"");
    // Non-ASCII capitals are lowercased too, not just A to Z.
    Result<std::string> accented = check_sheet_name("\xc3\x89t\xc3\xa9", taken);
    ASSERT_TRUE(accented.ok());
    EXPECT_EQ(accented.value(), "\xc3\xa9t\xc3\xa9");
}

// The table grows through many rehashes, passes over freed names, and takes a freed name again.
TEST(FoldedNames, InsertFindErase) {
    // With n = 5000, erasing i = 0, 3, ..., 4998 removes (5000 + 2) / 3 = 1667 names, and
    // reinserting sheet0 leaves 5000 - 1667 + 1 = 3334.
    FoldedNames names;
    const int n = 5000;
    for (int i = 0; i < n; ++i) names.insert("sheet" + std::to_string(i));
    names.insert("sheet7");  // already there: nothing changes
    EXPECT_EQ(names.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i += 3) names.erase("sheet" + std::to_string(i));
    // Erasing a name that was never inserted is a no-op and does not change size.
    names.erase("absent");
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(names.contains("sheet" + std::to_string(i)), i % 3 != 0) << i;
    // Lookups match whole keys, so a prefix of stored names is not found.
    EXPECT_FALSE(names.contains("sheet"));
    names.insert("sheet0");
    names.reserve(4 * n);  // a rehash drops the freed names
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(names.contains("sheet" + std::to_string(i)), i == 0 || i % 3 != 0) << i;
    EXPECT_EQ(names.size(), static_cast<size_t>(n - (n + 2) / 3 + 1));
}

// lower_into appends the lowered text to out instead of replacing it. A single character may lower
// to several, and the result of a character can depend on what follows it.
TEST(LowerInto, FullMapping) {
    struct L {
        std::string_view in, want;
    };
    const L cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"\xc3\x80\xc3\x9e", "\xc3\xa0\xc3\xbe"},
        {"\xc4\xb0", "i\xcc\x87"},
        {"\xe1\xbe\x88", "\xe1\xbe\x80"},  // capital alpha with psili and prosgegrammeni
        {"\xce\x91\xce\xa3 \xce\xa3", "\xce\xb1\xcf\x82 \xcf\x83"},  // final, then alone
        {"\xce\x91\xce\xa3'", "\xce\xb1\xcf\x82'"},  // an apostrophe is case-ignorable
        {"\xce\x91\xce\xa3\xce\x91", "\xce\xb1\xcf\x83\xce\xb1"},
        {"\xe2\x84\xaa", "k"},  // Kelvin sign
        {"bad\xff", "bad\xff"},
    };
    for (const L& c : cases) {
        // The leading "=" checks that the existing contents of out are kept.
        std::string out = "=";
        lower_into(out, c.in);
        std::string want = "=";
        want += c.want;
        // The last case checks that a byte which is not valid UTF-8 is copied through unchanged.
        EXPECT_EQ(out, want) << c.in;
    }
}

}  // namespace
}  // namespace tessary
