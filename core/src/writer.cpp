// writer: streaming sheets into worksheet texts and the package.
#include "writer.h"

#include <algorithm>
#include <utility>

#include "package.h"
#include "validate.h"

namespace tessary {

WorkbookWriter::WorkbookWriter(std::optional<std::string> locale, WriteOptions options)
    : locale_(locale ? std::move(*locale) : std::string("en-US")), options_(std::move(options)) {}

Status WorkbookWriter::start_sheet(Sheet sheet) {
    // The name is checked before anything is closed, so a bad name leaves the writer as it was.
    Result<std::string> folded = check_sheet_name(sheet.name, taken_);
    if (!folded.ok()) return std::move(folded.error());
    // On failure the new sheet is not opened and its name stays free.
    TESSARY_TRY(close_open());
    taken_.insert(folded.value());
    sheet.rows.clear();
    sheet.rows.shrink_to_fit();
    open_.emplace();
    open_->sheet = std::move(sheet);
    open_->folded_name = std::move(folded.value());
    return Ok{};
}

Status WorkbookWriter::write_row(const Row& row) {
    if (!open_) return Ok{};
    OpenSheet& open = *open_;
    TextBuf& body = open.body.open();
    const size_t body_before = body.size();
    const size_t lints_before = lints_.lints().size();
    Status rendered = row_xml(body, open.sheet.columns, row, open.rows, locale_, styles_, lints_,
                              open.cache);
    if (!rendered.ok()) {
        // Nothing of a failed row stays: later rows keep their numbers and the XML stays whole.
        body.cut(body_before);
        lints_.lints().resize(lints_before);
        return rendered;
    }
    open.body.row_done();
    ++open.rows;
    open.max_cells = std::max<uint32_t>(open.max_cells, static_cast<uint32_t>(row.cells.size()));
    return Ok{};
}

Status WorkbookWriter::close_open() {
    if (!open_) return Ok{};
    OpenSheet open = std::move(*open_);
    open_.reset();
    // Prefix lints (panes, columns) and merge lints arise here, after the lints of the rows.
    std::string prefix = sheet_prefix(open.sheet, open.rows, open.max_cells, lints_);
    Result<std::string> suffix = sheet_suffix(open.sheet.merges, lints_);
    if (!suffix.ok()) {
        // The sheet is lost: its name no longer blocks a later sheet.
        taken_.erase(open.folded_name);
        return std::move(suffix.error());
    }
    // The frame joins the rows' pieces without moving them.
    sheet_xmls_.push_back(std::move(open.body).finish(std::move(prefix), std::move(suffix.value())));
    sheets_.push_back(std::move(open.sheet));
    return Ok{};
}

Result<WriteResult> WorkbookWriter::finish() && {
    // The writer is consumed on every path: its state moves into this call and dies with it.
    WorkbookWriter self = std::move(*this);
    *this = WorkbookWriter(std::nullopt, WriteOptions{});
    TESSARY_TRY(self.close_open());
    if (self.sheets_.empty())
        return TessaryError{ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet"};
    std::string styles_xml = self.styles_.to_xml();
    Chain zip = finish_package(self.sheets_, self.options_, std::move(styles_xml),
                               std::move(self.sheet_xmls_));
    return build_result(std::move(zip), self.options_, std::move(self.lints_));
}

}  // namespace tessary
