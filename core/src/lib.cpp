// lib: the one-shot pipeline from a validated workbook to the finished file.
#include "lib.h"

#include <sched.h>

#include <algorithm>
#include <utility>

#include "body.h"
#include "encrypt.h"
#include "package.h"
#include "style.h"
#include "validate.h"
#include "worksheet.h"

namespace tessary {
namespace {

constexpr std::string_view DEFAULT_LOCALE = "en-US";
// A sheet of this many cells or more (some megabytes of XML) is rendered with a helper thread that
// checksums its pieces and prepares the next ones.
constexpr uint64_t HELPER_MIN_CELLS = 100000;

// The processors this process may run on; a helper thread only pays with a second one.
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// Renders one sheet: the prefix, the rows in pieces, the suffix.
Result<EntryData> render_sheet(const Sheet& sheet, std::string_view locale, StyleTable& styles,
                               Diagnostics& lints) {
    const uint32_t rows = static_cast<uint32_t>(sheet.rows.size());
    size_t max_cells = 0;
    for (const Row& row : sheet.rows) max_cells = std::max(max_cells, row.cells.size());
    std::string prefix = sheet_prefix(sheet, rows, static_cast<uint32_t>(max_cells), lints);
    SheetBody body(uint64_t{rows} * max_cells >= HELPER_MIN_CELLS && usable_cpus() > 1);
    ColCache cache;
    for (uint32_t r = 0; r < rows; ++r) {
        TESSARY_TRY(row_xml(body.open(), sheet.columns, sheet.rows[r], r, locale, styles, lints, cache));
        body.row_done();
    }
    Result<std::string> suffix = sheet_suffix(sheet.merges, lints);
    if (!suffix.ok()) return std::move(suffix.error());
    return std::move(body).finish(std::move(prefix), std::move(suffix.value()));
}

}  // namespace

Result<Chain> package(const Workbook& book, const WriteOptions& opts, Diagnostics& lints) {
    const std::string_view locale = book.locale ? std::string_view(*book.locale) : DEFAULT_LOCALE;
    StyleTable styles;
    std::vector<EntryData> sheet_xmls;
    sheet_xmls.reserve(book.sheets.size());
    for (const Sheet& sheet : book.sheets) {
        Result<EntryData> xml = render_sheet(sheet, locale, styles, lints);
        if (!xml.ok()) return std::move(xml.error());
        sheet_xmls.push_back(std::move(xml.value()));
    }
    // The style sheet comes last: rendering the cells registers their styles and formats.
    std::string styles_xml = styles.to_xml();
    return finish_package(book.sheets, opts, std::move(styles_xml), std::move(sheet_xmls));
}

Result<WriteResult> build_result(Chain bytes, const WriteOptions& opts, Diagnostics lints) {
    if (opts.password && !opts.password->empty()) {
        // The cipher reads the package in one piece; each piece is released once it is copied.
        std::string plain(bytes.size(), '\0');
        std::move(bytes).drain_to(plain.data());
        Result<std::string> encrypted = encrypt(plain, *opts.password);
        if (!encrypted.ok()) return std::move(encrypted.error());
        std::string().swap(plain);
        return WriteResult{Chain(std::move(encrypted.value())), std::move(lints)};
    }
    return WriteResult{std::move(bytes), std::move(lints)};
}

Result<WriteResult> write(const Workbook& book, const WriteOptions& opts) {
    TESSARY_TRY(validate(book));
    Diagnostics lints;
    Result<Chain> zip = package(book, opts, lints);
    if (!zip.ok()) return std::move(zip.error());
    return build_result(std::move(zip.value()), opts, std::move(lints));
}

Result<WriteResult> write_rows(std::optional<std::string> sheet_name, std::vector<Column> columns,
                               std::vector<Row> rows, std::optional<std::string> locale,
                               const WriteOptions& opts) {
    Workbook book;
    book.locale = std::move(locale);
    Sheet& sheet = book.sheets.emplace_back();
    sheet.name = sheet_name ? std::move(*sheet_name) : std::string("Sheet1");
    sheet.columns = std::move(columns);
    sheet.rows = std::move(rows);
    return write(book, opts);
}

Result<WriteResult> write_from_json_str(std::string_view text, const WriteOptions& opts) {
    Result<Workbook> book = from_json_str(text);
    if (!book.ok()) return std::move(book.error());
    return write(book.value(), opts);
}

Result<WriteResult> write_from_json_value(json::Value&& value, const WriteOptions& opts) {
    Result<Workbook> book = from_json_value(std::move(value));
    {
        // The value is spent: freed now, its memory can hold the package.
        json::Value spent(std::move(value));
    }
    if (!book.ok()) return std::move(book.error());
    return write(book.value(), opts);
}

}  // namespace tessary
