// unzip: the reader's ZIP directory walker (APPNOTE 4.3): lists every member through the central
// directory and hands out the bytes of the ones asked for, stored (method 0) or deflated (method 8).
// It deliberately checks no CRC-32, no recorded uncompressed size and no ZIP64 record; damage is
// ReadError::BadZip or, inside a deflated member, ReadError::BadDeflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.h"

namespace tessary::parse {

// The reader's only error value: one kind per damage, no detail.
enum class ReadError { BadDeflate, BadZip, NotXlsx, UnsupportedEncoding };

// The fixed message of a kind ("malformed DEFLATE stream").
std::string_view message(ReadError error);

// The reader's results; an operation with nothing to return gives ReadStatus (Ok{} or the kind).
template <class T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<Ok, ReadError>;

// Returns `error` from the enclosing function unless `cond` holds. Write `cond` in a form that cannot
// overflow: `off <= size && size - off >= 46`.
#define TESSARY_REQUIRE(cond, error) \
    do {                             \
        if (!(cond)) return (error); \
    } while (0)

// A member's uncompressed bytes: a slice of the package for a stored member (borrowed, valid while
// the package is), or one owned heap block for an inflated one. The owned block grows in place
// while the member inflates (realloc moves the pages of a large block rather than copying them,
// and untouched room costs no memory) and is trimmed to the inflated size at the end. Move-only.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string_view borrowed)
        : data_(const_cast<char*>(borrowed.data())), size_(borrowed.size()) {}
    Bytes(Bytes&& other) noexcept { swap(other); }
    Bytes& operator=(Bytes&& other) noexcept {
        Bytes(std::move(other)).swap(*this);
        return *this;
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool owned() const { return capacity_ != 0; }

    // Owned room for at least `capacity` bytes, the current ones kept; the size is unchanged.
    // Throws std::bad_alloc when the block cannot grow. Not for borrowed bytes.
    char* reserve(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    char* data() { return data_; }
    // Sets the size of owned bytes to `size` (at most the capacity) and gives the room after it
    // back. A size of 0 frees the block.
    void trim(std::size_t size);

private:
    void swap(Bytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // 0: borrowed (or empty)
};

// One member as the central directory describes it; nothing of it is inflated yet.
struct Member {
    std::string name;         // central-directory name, lossy UTF-8, not normalised
    uint16_t method = 0;      // 0 stored, 8 deflated
    std::size_t offset = 0;   // the first byte of its data in the package
    uint32_t compressed = 0;  // the size of its data in the package
    uint32_t declared = 0;    // the recorded uncompressed size: a reservation hint, never trusted
};

// The directory of a package (APPNOTE 4.3): every member in central-directory order, read without
// inflating anything; a member is inflated only when it is read, as often as it is read.
class Archive {
public:
    // Reads the directory of `package`, which must outlive the archive. The last end-of-central-
    // directory signature wins; a count of 0 gives no members. BadZip for damage to the directory or
    // a local header, a method other than 0 and 8, or two members whose records (local header and
    // data) overlap: real writers give every member a region of its own, and overlapping members
    // would let a small package name the same compressed bytes many times.
    static ReadResult<Archive> open(std::span<const uint8_t> package);

    // Moved, never copied: the name index refers to the members' own names.
    Archive(Archive&&) = default;
    Archive& operator=(Archive&&) = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Member>& members() const { return members_; }
    // The first member named exactly `name`, or nullptr.
    const Member* find(std::string_view name) const;
    // The uncompressed bytes of `member` (one of this archive's): borrowed for a stored member,
    // inflated into a block of exactly their size for a deflated one. BadDeflate for a damaged
    // member or one inflating past MAX_MEMBER_SIZE bytes.
    ReadResult<Bytes> read(const Member& member) const;

private:
    Archive() = default;

    std::span<const uint8_t> package_;
    std::vector<Member> members_;
    std::unordered_map<std::string_view, std::size_t> first_;  // name to its first member
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Appends `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart (Unicode 15 section 3.9, as Python's errors="replace" does).
void lossy_utf8_into(std::string& out, std::string_view bytes);

}  // namespace tessary::parse
