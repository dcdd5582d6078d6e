// zip: the stored ZIP container (APPNOTE 6.3.10) of a package: entries in list order, never
// compressed, fixed time stamps, CRC-32 by slicing-by-8. ZIP64 records appear only when a size,
// an offset or the entry count does not fit the classic fields; nothing here can fail. The
// archive is a chain of buffers that the caller copies once into its final place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// The eight slicing-by-8 tables of the reflected polynomial 0xEDB88320 (8 KiB), built once per
// process on first use under a one-time guard; later calls only read them.
struct CrcTables {
    uint32_t t[8][256];
};
const CrcTables& crc_tables();

// The ZIP CRC-32 of `bytes` ("123456789" gives 0xCBF43926, no bytes give 0).
uint32_t crc32(std::string_view bytes);

// The CRC-32 of `bytes` following bytes whose CRC-32 is `crc` (crc32_extend(crc32(a), b) is the
// CRC-32 of a followed by b).
uint32_t crc32_extend(uint32_t crc, std::string_view bytes);

// The CRC-32 of A followed by B, from the CRC-32 of A, that of B and the length of B.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b);

// Bytes held as an ordered list of buffers: a large text joins a larger whole by moving, and is
// copied once, into its final place, by copy_to. Empty pieces are not kept.
class Chain {
public:
    Chain() = default;
    explicit Chain(std::string bytes) { append(std::move(bytes)); }

    void append(std::string piece);
    void prepend(std::string piece);
    uint64_t size() const { return size_; }
    const std::vector<std::string>& pieces() const { return pieces_; }

    // Copies every byte, in order, to `out` (room for size() bytes).
    void copy_to(char* out) const;
    // The same, releasing each piece as soon as it is copied; the chain is left empty.
    void drain_to(char* out) &&;
    // All the bytes in one buffer.
    std::string str() const;
    // The pieces themselves, in order; the chain is left empty.
    std::vector<std::string> take_pieces() && {
        size_ = 0;
        return std::move(pieces_);
    }

private:
    std::vector<std::string> pieces_;
    uint64_t size_ = 0;
};

// The data of one archive entry: a chain with its CRC-32, kept up to date as pieces are added at
// either end, so that each piece is checksummed once, while it is still in cache.
class EntryData {
public:
    EntryData() = default;
    EntryData(std::string bytes) { append(std::move(bytes)); }
    EntryData(const char* bytes) : EntryData(std::string(bytes)) {}

    void append(std::string piece);
    void prepend(std::string piece);
    uint64_t size() const { return chain_.size(); }
    uint32_t crc() const { return crc_; }
    const Chain& chain() const { return chain_; }
    Chain take_chain() && { return std::move(chain_); }
    std::string str() const { return chain_.str(); }

private:
    Chain chain_;
    uint32_t crc_ = 0;
};

// One entry of the archive: its path inside the archive (no leading slash, ASCII, shorter than
// 65536 bytes, as every package part name is) and its content.
struct Part {
    std::string name;
    EntryData data;
};

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t EOCD_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_EOCD_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t EOCD_SIZE = 22;
constexpr size_t ZIP64_EOCD_SIZE = 56;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
// A classic 32-bit field holds values below this; the value itself marks a ZIP64 field.
constexpr uint64_t ZIP32_LIMIT = 0xFFFFFFFF;
// A classic entry count holds values below this.
constexpr uint64_t ZIP16_LIMIT = 0xFFFF;

// Size of the ZIP64 extra field of an entry's local header (0, or 20 when the data size needs it).
size_t local_extra_size(uint64_t data_size);
// Size of the ZIP64 extra field of an entry's central header (0 when every field fits).
size_t central_extra_size(uint64_t data_size, uint64_t local_offset);

// The shape of one entry for the size arithmetic: its name and data lengths.
struct EntryShape {
    uint64_t name_size;
    uint64_t data_size;
};

// Where everything lands in the archive of entries of these shapes, in order.
struct ArchiveLayout {
    uint64_t central_offset = 0;  // start of the central directory
    uint64_t central_size = 0;    // length of the central directory
    uint64_t total_size = 0;      // exact length of the whole archive
    bool zip64_end = false;       // ZIP64 end record and locator precede the end record
};
ArchiveLayout archive_layout(std::span<const EntryShape> entries);

// Appends the local file header of an entry, its name included (APPNOTE 4.3.7).
void push_local_header(std::string& out, std::string_view name, uint32_t crc, uint64_t data_size,
                       uint64_t local_offset);
// Appends the central directory header of an entry, its name included (APPNOTE 4.3.12).
void push_central_header(std::string& out, std::string_view name, uint32_t crc, uint64_t data_size,
                         uint64_t local_offset);
// Appends the end records: ZIP64 end record and locator when `zip64_end`, then the classic end
// record with every field that does not fit set to its all-ones marker (APPNOTE 4.3.14 to 4.3.16).
void push_end_records(std::string& out, uint64_t entries, uint64_t central_size,
                      uint64_t central_offset, bool zip64_end);

// The archive of `parts`, in list order. Headers and small data are laid out in buffers of their
// own; a large piece of data moves into the chain as it is, so no byte of it is copied here. The
// checksums are those the parts carry.
Chain write_archive(std::vector<Part> parts);

}  // namespace tessary
