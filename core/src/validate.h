// validate: the check of a workbook's sheet list and sheet names that runs before rendering. Names
// are judged as they will be written: without the characters that XML escaping drops.
#pragma once

#include <string>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"
#include "model.h"

namespace tessary {

// Fails with EmptyWorkbook for no sheets, then checks each name in order (check_sheet_name).
Status validate(const Workbook& book);

// The lower-cased names of the sheets taken so far in one workbook: one list of the names and an
// open-addressing table of their hashes, so that the names of n sheets are checked in time linear
// in n, with about one cache miss per lookup.
class FoldedNames {
public:
    bool contains(std::string_view folded) const;
    // Adds a name that is not there yet.
    void insert(std::string folded);
    // Frees a name added earlier (a sheet that was lost); absent names are ignored.
    void erase(std::string_view folded);
    void reserve(std::size_t n);
    std::size_t size() const { return count_; }

private:
    // A slot: 0 when empty, else the hash's upper 32 bits over the name's index + 1; index bits of
    // all ones mark a freed name, which lookups pass over.
    static constexpr uint64_t FREED = 0xFFFFFFFFu;
    std::size_t find_slot(std::string_view folded, uint64_t hash) const;
    void rehash(std::size_t slots);

    std::vector<std::string> names_;
    std::vector<uint64_t> slots_;
    std::size_t used_ = 0;   // occupied slots, freed ones included
    std::size_t count_ = 0;  // names present
};

// Checks one new sheet name against the names already taken: InvalidSheetName when it is empty,
// longer than 31 characters or holds one of : \ / ? * [ ], DuplicateSheetName when its lower case
// is taken. On success returns that lower case, for the caller to add to `taken` once the sheet is
// kept.
Result<std::string> check_sheet_name(std::string_view name, const FoldedNames& taken);

// Appends the full Unicode lower case of `text` (Final_Sigma included); bytes that are not UTF-8
// pass unchanged.
void lower_into(std::string& out, std::string_view text);

}  // namespace tessary
