// validate: sheet list and sheet-name rules. Lengths count Unicode scalar values; duplicates
// compare the full Unicode lower case, byte for byte.
#include "validate.h"

#include <algorithm>
#include <functional>

#include "unicase.h"
#include "utf8.h"

namespace tessary {

namespace {

// Sheet names are limited to 31 scalar values, counted on the written name, after written_name has
// taken out what XML cannot hold.
constexpr size_t MAX_NAME_CHARS = 31;
// A raw byte is stored as RAW_BYTE plus the byte, so 0x110000 to 0x1100FF. That is above every
// scalar value, so it never collides with a decoded character, and push_scalar can give the byte
// back unchanged.
constexpr char32_t RAW_BYTE = 0x110000;  // marks a byte that is not part of well-formed UTF-8

// Decodes one scalar value at text[i], advancing i; a malformed byte gives RAW_BYTE + byte.
char32_t next_scalar(std::string_view text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Lead bytes C0, C1 and F5 to FF get length 0 and are treated as raw. So do continuation bytes
    // 80 to BF met in lead position.
    size_t len = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 1) {
        ++i;
        return c;
    }
    // A bad lead or a truncated sequence advances one byte only, so the bytes after it are decoded
    // in turn.
    if (len == 0 || text.size() - i < len) {
        ++i;
        return RAW_BYTE + c;
    }
    // 0x7f >> len keeps the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. For C3 A9 that gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xc0) != 0x80) {
            ++i;
            return RAW_BYTE + c;
        }
        cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms are rejected (E0 80 80 decodes to 0, below 0x800), as are values above
    // U+10FFFF and UTF-16 surrogates. Each is returned as a single raw lead byte.
    if (cp < MIN[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return RAW_BYTE + c;
    }
    i += len;
    return cp;
}

void push_scalar(std::string& out, char32_t cp) {
    if (cp >= RAW_BYTE) {
        out += static_cast<char>(cp - RAW_BYTE);
    } else {
        push_utf8(out, static_cast<uint32_t>(cp));
    }
}

// The name as the workbook part writes it: without the C0 controls other than tab, line feed
// and carriage return, and without U+FFFE and U+FFFF, which XML 1.0 cannot hold.
std::string written_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF encode as EF BF BE and EF BF BF. Masking the low bit of the third byte
        // matches both, and i += 2 plus the loop's ++i skips all three bytes.
        if (c == 0xef && name.size() - i >= 3 && static_cast<unsigned char>(name[i + 1]) == 0xbf &&
            (static_cast<unsigned char>(name[i + 2]) & 0xfe) == 0xbe) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

size_t scalar_count(std::string_view text) {
    size_t n = 0;
    // Each malformed byte counts as one scalar. So C3 A9 counts 1, and a lone C3 also counts 1.
    for (size_t i = 0; i < text.size(); ++n) next_scalar(text, i);
    return n;
}

TessaryError name_error(ErrorCode code, std::string_view head, std::string_view name,
                        std::string_view tail) {
    std::string msg(head);
    quote_into(msg, name);
    msg += tail;
    return TessaryError{code, std::move(msg)};
}

}  // namespace

namespace {

uint64_t name_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::size_t FoldedNames::find_slot(std::string_view folded, uint64_t hash) const {
    // slots_ always has a power-of-two size of 64 or more, so the mask stands in for a modulo.
    // Callers must not probe an empty table.
    const std::size_t mask = slots_.size() - 1;
    const uint64_t tag = hash >> 32;
    // Linear probing stops at the first empty slot. insert keeps occupied slots, freed ones
    // included, at no more than half the table, so an empty slot always exists. Freed slots are
    // stepped over and are not reused before a rehash.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        if (slot == 0) return i;
        const uint64_t index = slot & 0xFFFFFFFFu;
        // The 32-bit tag screens out most mismatches before the string compare.
        if (index != FREED && (slot >> 32) == tag && names_[index - 1] == folded) return i;
    }
}

bool FoldedNames::contains(std::string_view folded) const {
    // An empty table has no mask to probe with, so nothing can be found.
    if (slots_.empty()) return false;
    return slots_[find_slot(folded, name_hash(folded))] != 0;
}

void FoldedNames::insert(std::string folded) {
    // Example: with 64 slots and used_ at 31, (31 + 1) * 2 = 64 is not above 64, so the 32nd name
    // fits. The 33rd doubles the table to 128.
    if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
    const uint64_t hash = name_hash(folded);
    const std::size_t i = find_slot(folded, hash);
    // A name already present is left alone, so count_ and names_ do not change.
    if (slots_[i] != 0) return;
    names_.push_back(std::move(folded));
    // names_.size() is the new index plus one, so the low bits are never 0. An occupied slot
    // therefore never reads as empty, even when the tag is 0.
    slots_[i] = (hash >> 32 << 32) | names_.size();
    ++used_;
    ++count_;
}

void FoldedNames::erase(std::string_view folded) {
    if (slots_.empty()) return;
    const std::size_t i = find_slot(folded, name_hash(folded));
    if (slots_[i] == 0) return;
    // The string is emptied to release its memory, but its entry stays, so every other slot's
    // index remains valid.
    std::string().swap(names_[(slots_[i] & 0xFFFFFFFFu) - 1]);
    // OR-ing in FREED sets all index bits. The slot stays nonzero, so probe chains through it are
    // not broken, and used_ still counts it until the next rehash.
    slots_[i] |= FREED;
    --count_;
}

void FoldedNames::reserve(std::size_t n) {
    names_.reserve(n);
    std::size_t slots = 64;
    while (slots < 2 * n) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

void FoldedNames::rehash(std::size_t slots) {
    // The swap leaves slots_ as the zeroed new table and old holding the previous slots.
    std::vector<uint64_t> old(slots, 0);
    old.swap(slots_);
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
        // Freed slots are dropped here, which is the only point where their load is cleared. Their
        // empty strings stay in names_.
        if (slot == 0 || (slot & 0xFFFFFFFFu) == FREED) continue;
        std::size_t i = name_hash(names_[(slot & 0xFFFFFFFFu) - 1]) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
        ++used_;
    }
}

void lower_into(std::string& out, std::string_view text) {
    // ASCII names, the usual case, need no decoding: only A to Z change.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        // c | 0x20 turns 'A' (0x41) into 'a' (0x61); all other bytes are copied as they are.
        for (char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
        return;
    }
    std::vector<char32_t> cps;
    cps.reserve(text.size());
    // Decoding the whole text first lets the Final_Sigma test look at the letters both before and
    // after each sigma.
    for (size_t i = 0; i < text.size();) cps.push_back(next_scalar(text, i));
    auto ignorable = [&](char32_t cp) { return cp < RAW_BYTE && is_case_ignorable(cp); };
    auto cased = [&](char32_t cp) { return cp < RAW_BYTE && is_cased(cp); };
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp >= RAW_BYTE) {
            push_scalar(out, cp);
            continue;
        }
        // Capital sigma U+03A3 becomes final sigma U+03C2 at the end of a word, as in "ΟΔΟΣ", and
        // U+03C3 elsewhere.
        if (cp == 0x3a3) {
            // Final_Sigma: a cased letter before (case-ignorable ones skipped), none after.
            size_t j = i;
            while (j > 0 && ignorable(cps[j - 1])) --j;
            bool final = j > 0 && cased(cps[j - 1]);
            if (final) {
                size_t k = i + 1;
                while (k < cps.size() && ignorable(cps[k])) ++k;
                final = k == cps.size() || !cased(cps[k]);
            }
            push_scalar(out, final ? 0x3c2 : 0x3c3);
            continue;
        }
        // lower_of writes up to three scalars, since some letters lower to more than one, and
        // returns how many it wrote.
        char32_t low[3];
        const size_t n = lower_of(cp, low);
        for (size_t k = 0; k < n; ++k) push_scalar(out, low[k]);
    }
}

Result<std::string> check_sheet_name(std::string_view name, const FoldedNames& taken) {
    // Emptiness, length and duplicates are judged on the written name. The forbidden-character
    // test and every message use the name as given.
    const std::string written = written_name(name);
    if (written.empty())
        return TessaryError{ErrorCode::InvalidSheetName, "sheet name must not be empty"};
    if (scalar_count(written) > MAX_NAME_CHARS)
        return name_error(ErrorCode::InvalidSheetName, "sheet name ", name, " exceeds 31 characters");
    if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
        return name_error(ErrorCode::InvalidSheetName, "sheet name ", name,
                          " contains a forbidden character (: \\ / ? * [ ])");
    std::string lower;
    lower_into(lower, written);
    if (taken.contains(lower))
        return name_error(ErrorCode::DuplicateSheetName, "duplicate sheet name ", name, "");
    // taken is const here; the caller inserts the returned lower case itself.
    return lower;
}

Status validate(const Workbook& book) {
    if (book.sheets.empty())
        return TessaryError{ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet"};
    FoldedNames taken;
    // One reserve sizes the table for every sheet, so no rehash runs inside the loop.
    taken.reserve(book.sheets.size());
    for (const Sheet& sheet : book.sheets) {
        Result<std::string> folded = check_sheet_name(sheet.name, taken);
        // The first failing name ends validation, and later sheets are not checked.
        if (!folded.ok()) return std::move(folded.error());
        taken.insert(std::move(folded.value()));
    }
    return Ok{};
}

}  // namespace tessary
