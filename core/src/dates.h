// dates: the calendar arithmetic of cell dates, shared by the writer (date text to serial) and the
// reader (serial to date text). A serial counts days from 1899-12-30 in the proleptic Gregorian
// calendar, its fraction the time of day. Nothing here knows about cells, styles or formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// 1904-01-01 counted from 1899-12-30: added to a serial of the 1904 date system.
constexpr int64_t DAYS_1904_SHIFT = 1462;

// The serial of a date text: "YYYY-MM-DD" with an optional "T" and "hh:mm" or "hh:mm:ss" time
// (days from 1899-12-30, proleptic Gregorian, plus the fraction of the day). Pieces are decimal
// integers with an optional "+" (the time pieces decimal numbers); the month must be 1 to 12 and
// the day 1 to 31 (a 31st of February counts on into March). Every year of a signed 64-bit piece is
// computed exactly; a larger year, a non-finite result or any other text gives nothing.
std::optional<double> date_serial(std::string_view text);

// Appends the ISO 8601 text of a date serial (days since 1899-12-30, the fraction a time of day):
// "YYYY-MM-DD", or "YYYY-MM-DDTHH:MM:SS" when the fraction exceeds 1e-9. Day counts beyond
// +-2^53 are clamped to that bound; NaN counts as 0.
void push_date_text(std::string& out, double serial);

}  // namespace tessary
