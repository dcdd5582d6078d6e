// dates: date text to serial for the writer and serial to date text for the reader, both counting
// days from 1899-12-30 in the proleptic Gregorian calendar through 400-year eras, so that the two
// directions agree day for day.
#include "dates.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tessary {

namespace {

constexpr int64_t MAX_SERIAL_DAYS = int64_t{1} << 53;

// Whether a decimal text piece (optional "+", digits only) fits a signed 64-bit value.
std::optional<int64_t> parse_date_int(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

constexpr int64_t SMALL_YEAR_LIMIT = 1000000000000000;

// Days from 1899-12-30 to year-month-day (month 1 to 12), in integers of type `Int`.
template <class Int>
Int day_count(int64_t year, int64_t month, int64_t day) {
    Int y = Int{year} - (month <= 2 ? 1 : 0);
    Int mp = month >= 3 ? month - 3 : month + 9;
    Int era = (y >= 0 ? y : y - 399) / 400;
    Int yoe = y - era * 400;
    return era * 146097 + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 693900;
}

// A decimal floating-point piece: optional sign, digits with an optional fraction and exponent.
// Infinity and NaN spellings are not numbers here.
std::optional<double> parse_time_num(std::string_view piece) {
    std::string_view body = piece;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
        return std::nullopt;
    }
    double v = 0;
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return piece.front() == '-' ? -v : v;
}

}  // namespace

std::optional<double> date_serial(std::string_view text) {
    // The plain form YYYY-MM-DD, by far the most common, is read without splitting; it gives what
    // the general reading below gives.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        auto digit = [&](size_t i) { return static_cast<unsigned>(text[i]) - '0'; };
        bool digits = true;
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) digits &= digit(i) <= 9;
        if (digits) {
            const int64_t year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
            const int64_t month = digit(5) * 10 + digit(6);
            const int64_t day = digit(8) * 10 + digit(9);
            if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
            return static_cast<double>(day_count<int64_t>(year, month, day));
        }
    }
    size_t t = text.find('T');
    std::string_view date = text.substr(0, t);
    size_t d1 = date.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    size_t d2 = date.find('-', d1 + 1);
    if (d2 == std::string_view::npos || date.find('-', d2 + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<int64_t> year = parse_date_int(date.substr(0, d1));
    std::optional<int64_t> month = parse_date_int(date.substr(d1 + 1, d2 - d1 - 1));
    std::optional<int64_t> day = parse_date_int(date.substr(d2 + 1));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    // Days from 1899-12-30 in the proleptic Gregorian calendar, counted from a year starting in
    // March so that a leap day falls at the end. Years of up to 15 digits fit 64-bit arithmetic;
    // 128-bit arithmetic holds every other 64-bit year.
    double serial = *year < SMALL_YEAR_LIMIT
                        ? static_cast<double>(day_count<int64_t>(*year, *month, *day))
                        : static_cast<double>(day_count<__int128>(*year, *month, *day));
    if (t != std::string_view::npos) {
        std::string_view time = text.substr(t + 1);
        size_t c1 = time.find(':');
        if (c1 == std::string_view::npos) return std::nullopt;
        size_t c2 = time.find(':', c1 + 1);
        if (c2 != std::string_view::npos && time.find(':', c2 + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        std::optional<double> hours = parse_time_num(time.substr(0, c1));
        std::optional<double> minutes =
            parse_time_num(c2 == std::string_view::npos ? time.substr(c1 + 1)
                                                        : time.substr(c1 + 1, c2 - c1 - 1));
        std::optional<double> seconds =
            c2 == std::string_view::npos ? std::optional<double>(0.0)
                                         : parse_time_num(time.substr(c2 + 1));
        if (!hours || !minutes || !seconds) return std::nullopt;
        serial += (*hours * 3600 + *minutes * 60 + *seconds) / 86400;
    }
    if (!std::isfinite(serial)) return std::nullopt;
    return serial;
}

void push_date_text(std::string& out, double serial) {
    double fl = std::floor(serial);
    int64_t days = 0;
    if (std::isnan(fl)) {
        days = 0;
    } else if (fl >= static_cast<double>(MAX_SERIAL_DAYS)) {
        days = MAX_SERIAL_DAYS;
    } else if (fl <= -static_cast<double>(MAX_SERIAL_DAYS)) {
        days = -MAX_SERIAL_DAYS;
    } else {
        days = static_cast<int64_t>(fl);
    }
    // Days to a proleptic Gregorian date in 400-year eras (serial 25569 is 1970-01-01).
    const int64_t since_epoch = days - 25569;
    const int64_t zz = since_epoch + 719468;
    const int64_t era = (zz >= 0 ? zz : zz - 146096) / 146097;
    const int64_t doe = zz - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;

    char buf[64];
    char* p = buf;
    auto put2 = [&p](int64_t v) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    if (year < 0) *p++ = '-';
    uint64_t ay = year < 0 ? static_cast<uint64_t>(-year) : static_cast<uint64_t>(year);
    char ybuf[24];
    auto yr = std::to_chars(ybuf, ybuf + sizeof ybuf, ay);
    for (std::ptrdiff_t pad = 4 - (yr.ptr - ybuf); pad > 0; --pad) *p++ = '0';
    std::memcpy(p, ybuf, static_cast<std::size_t>(yr.ptr - ybuf));
    p += yr.ptr - ybuf;
    *p++ = '-';
    put2(month);
    *p++ = '-';
    put2(day);
    const double fraction = serial - fl;
    if (fraction > 1e-9) {
        const int64_t secs = static_cast<int64_t>(std::round(fraction * 86400));
        *p++ = 'T';
        put2(secs / 3600);
        *p++ = ':';
        put2(secs % 3600 / 60);
        *p++ = ':';
        put2(secs % 60);
    }
    out.append(buf, p);
}

}  // namespace tessary
