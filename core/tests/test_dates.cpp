// Date text to serial (the writer) and serial to date text (the reader).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "dates.h"

namespace tessary {
namespace {

// ---- Date text to serial ----

namespace text_to_serial {

// Serials count days from 1899-12-30 as 0, with the fraction giving the time of day.
struct DateCase {
    std::string_view text;
    double serial;
};

// 1900 has no leap day here: 1900-01-01 is 2 and 1900-03-01 is 2 + 31 + 28 = 61. Days past a
// month's end roll on, and fields may carry a sign or leading zeros. Time fields may be
// fractional, signed, in exponent form or past 24 hours. For example, "T1.5:0" is 5400 s / 86400 =
// 0.0625, and "T-6:00" takes a quarter day off 45306.
TEST(DateSerial, ParsesDateTexts) {
    const DateCase cases[] = {
        {"2024-01-15", 45306},
        {"2024-01-15T12:00", 45306.5},
        {"1970-01-01T06:00:00", 25569.25},
        {"1899-12-30", 0},
        {"1899-12-31", 1},
        {"1900-03-01", 61},
        {"1900-02-28", 60},
        {"1900-01-01", 2},
        {"1899-12-29", -1},
        {"0000-03-01", -693899},
        {"0000-01-01", -693959},
        {"2024-02-31", 45353},        // counts on into March: 2024-03-02
        {"2023-02-29", 44986},        // 2023-03-01
        {"9999-12-31", 2958465},
        {"+2024-+01-+15", 45306},
        {"+024-01-15", -685179},      // ten bytes, but not all digits: the general reading
        {"02024-001-015", 45306},
        {"2024-01-15T+1:-30:90", 45306 + (3600 - 1800 + 90) / 86400.0},
        {"2024-01-15T1.5:0", 45306.0625},
        {"2024-01-15T1e1:.5:5.", 45306 + (36000 + 30 + 5) / 86400.0},
        {"2024-01-15T48:00", 45308},
        {"2024-01-15T-6:00", 45305.75},
        {"10000-01-01", 2958466},
        {"9223372036854775807-12-31", 3.36876746117093e21},
        {"4000000000000000000-03-01", 1.4609699999999994e21},
    };
    // EXPECT_DOUBLE_EQ tolerates a few ULPs, which the huge-year cases need here.
    for (const DateCase& c : cases) {
        std::optional<double> got = date_serial(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*got, c.serial) << c.text;
    }
}

// Years where 64-bit day arithmetic would overflow are computed exactly in wider arithmetic; the
// serial is the nearest double to the exact day count (expected values from Python integers).
TEST(DateSerial, LargeYearsAreExact) {
    const DateCase cases[] = {
        {"25000000000000000-06-15", 9.131062499999306e+18},
        {"100000000000000000-02-29", 3.6524249999999308e+19},
        {"2500000000000000000-06-15", 9.131062499999993e+20},
        {"9223372036854775807-01-01", 3.36876746117093e+21},
        {"2500000000000-01-01", 913106249306041},
        {"999999999999999-12-31", 3.6524249999930605e+17},
        {"1000000000000000-01-01", 3.6524249999930605e+17},
    };
    for (const DateCase& c : cases) {
        std::optional<double> got = date_serial(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        // Exact equality, unlike the tolerance of the test above.
        EXPECT_EQ(*got, c.serial) << c.text;
    }
}

// Rejected: months or days outside 1..12 and 1..31, other separators, a space or lowercase t
// before the time, an hour without minutes, a fourth time field, empty fields, inf, nan, hex or
// huge time fields, zones, a leading minus or space, and a year one past the 64-bit maximum.
TEST(DateSerial, RejectsOtherTexts) {
    constexpr std::string_view cases[] = {
        "2024-13-01", "2024-00-01", "2024-01-32", "2024-01-00", "2024/01/15", "2024-01-15 10:00",
        "2024-01-15T", "2024-01-15T10", "15.01.2024", "", "-", "--", "2024-01", "2024-01-15-1",
        "-2024-01-15", "2024--01-15", "2024-1 -15", " 2024-01-15", "2024-01-15t10:00",
        "2024-01-15T10:00:00:00", "2024-01-15T10::00", "2024-01-15T10:00:", "2024-01-15Tinf:00",
        "2024-01-15Tnan:00", "2024-01-15T1e999:00", "2024-01-15T10:00Z",
        "2024-01-15T10:00+01:00", "2024-01-15T0x10:00", "++2024-01-15", "2024-+-1-15",
        "9223372036854775808-01-01", "2024-18446744073709551617-01", "T10:00",
        "2024-01-15T1e308:1e308", "2024-1a-15", "2024-01-1a", "20x4-01-15",
    };
    for (std::string_view c : cases) EXPECT_FALSE(date_serial(c).has_value()) << c;
}

}  // namespace text_to_serial

// ---- Serial to date text ----

namespace serial_to_text {

struct DateCase {
    double serial;
    std::string_view want;
};
// Whole serials print the date alone. A fraction within about 1e-10 of midnight also prints the
// date alone, while 1e-7 already prints T00:00:00, and 0.99999999999 rounds to T24:00:00 of the
// same day. The day is the floor, so -0.75 is day -1 (1899-12-29) plus a quarter day, 06:00. Years
// before 1 get a minus sign, and NaN prints as serial 0.
const DateCase DATES[] = {
    {45292, "2024-01-01"},
    {45292.5, "2024-01-01T12:00:00"},
    {0.25, "1899-12-30T06:00:00"},
    {0, "1899-12-30"},
    {1, "1899-12-31"},
    {60, "1900-02-28"},
    {61, "1900-03-01"},
    {2958465, "9999-12-31"},
    {2958466, "10000-01-01"},
    {-1, "1899-12-29"},
    {-693593, "0001-01-01"},
    {-693594, "0000-12-31"},
    {-693959, "0000-01-01"},
    {-693960, "-0001-12-31"},
    {45292.99999999999, "2024-01-01T24:00:00"},
    {45292.0000000001, "2024-01-01"},
    {45292.0000001, "2024-01-01T00:00:00"},
    {45292.75, "2024-01-01T18:00:00"},
    {-0.75, "1899-12-29T06:00:00"},
    {std::numeric_limits<double>::quiet_NaN(), "1899-12-30"},
};

TEST(DateText, SerialsToIso) {
    for (const DateCase& c : DATES) {
        // The leading "@" shows that push_date_text appends rather than replaces.
        std::string out = "@";
        push_date_text(out, c.serial);
        EXPECT_EQ(out, "@" + std::string(c.want)) << c.serial;
    }
}

// Infinities, ±1e300 and ±9.3e18 (just past the 64-bit range) must still print something, and as a
// date without a time part.
TEST(DateText, ExtremeSerialsDoNotFail) {
    const double extremes[] = {1e300, -1e300, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18};
    for (double v : extremes) {
        std::string out;
        push_date_text(out, v);
        EXPECT_FALSE(out.empty()) << v;
        EXPECT_EQ(out.find('T'), std::string::npos) << v;
    }
}

}  // namespace serial_to_text

}  // namespace
}  // namespace tessary
