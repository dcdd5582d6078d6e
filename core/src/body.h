// body: the rendered rows of one sheet on their way into the archive: a text buffer written
// through a raw pointer, and the sheet body that seals it in pieces, checksums them (on a helper
// thread for a large sheet) and hands the whole text over as one entry's data. No XML is made here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "zip.h"

namespace tessary {

// A text buffer written through a raw pointer: the string's size is kept ahead of the written
// length (the bytes past it are scratch), so that an append is one room check and plain stores.
class TextBuf {
public:
    TextBuf() = default;
    // Takes `text` as what is written so far.
    explicit TextBuf(std::string text) : s_(std::move(text)), used_(s_.size()) {}
    // An empty buffer with room for `n` bytes, its memory touched now.
    static TextBuf with_room(size_t n);

    size_t size() const { return used_; }
    // Where to write `n` more bytes; commit the end of what was written.
    char* room(size_t n) {
        if (s_.size() - used_ < n) grow(n);
        return s_.data() + used_;
    }
    void commit(char* end) { used_ = static_cast<size_t>(end - s_.data()); }
    void append(std::string_view text);
    // Cuts the written text back to its first `n` bytes (n <= size()).
    void cut(size_t n) { used_ = n; }
    std::string_view view() const { return {s_.data(), used_}; }
    // The written text; the buffer is left empty.
    std::string take() &&;

private:
    void grow(size_t n);

    std::string s_;
    size_t used_ = 0;
};

// The rendered rows of one sheet, in pieces: row_xml appends to the open piece, and once the open
// piece has reached its size after a whole row it is sealed, checksummed while its bytes are still
// in cache. Pieces grow from 16 KiB to 1 MiB, so a small sheet stays small and a large one never
// copies what it has written. A failed row is cut back within the open piece.
//
// A body made with a helper (for a large sheet rendered in one call) hands each sealed piece to a
// second thread, which checksums the pieces in order and prepares the next empty ones with their
// pages already touched, so that the rendering thread only renders; the bytes and the checksum are
// those of a body without one. When no thread can be started the body works alone.
class SheetBody {
public:
    SheetBody();
    explicit SheetBody(bool helper);
    SheetBody(SheetBody&&) noexcept;
    SheetBody& operator=(SheetBody&&) noexcept;
    ~SheetBody();
    bool has_helper() const { return helper_ != nullptr; }
    TextBuf& open() { return open_; }
    // After a successful row: seals the open piece when it is full.
    void row_done() {
        if (open_.size() >= target_) seal();
    }
    // The sheet's whole text: `prefix`, the rows, `suffix`.
    EntryData finish(std::string prefix, std::string suffix) &&;

private:
    struct Helper;
    void seal();

    EntryData rows_;
    TextBuf open_;
    size_t target_;
    std::unique_ptr<Helper> helper_;
};

}  // namespace tessary
