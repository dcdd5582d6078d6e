// unzip: the reader's ZIP directory walker (APPNOTE 4.3). It reads the end-of-central-directory
// record, then every central-directory header and the local header it points at, and keeps where
// each member's data lies; a member is inflated only when it is read. It never compares CRC-32
// values or sizes and never looks for ZIP64 records.
#include "parse/unzip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parse/inflate.h"

namespace tessary::parse {

namespace {

constexpr uint32_t EOCD_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr size_t EOCD_SIZE = 22;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;

// Little-endian fields; the caller has checked the bounds.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}


// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 with `bad` set to
// the length of its maximal subpart (at least 1) when it is ill-formed (Unicode table 3-7).
size_t utf8_sequence(std::string_view s, size_t& bad) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    if (lead < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    size_t i = 1;
    for (; i < need; ++i) {
        if (i >= s.size()) break;
        const uint8_t c = b(i);
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    }
    if (i == need) return need;
    bad = i;
    return 0;
}

}  // namespace

std::string_view message(ReadError error) {
    switch (error) {
        case ReadError::BadDeflate: return "malformed DEFLATE stream";
        case ReadError::BadZip: return "malformed OPC zip container";
        case ReadError::NotXlsx: return "not an .xlsx (no xl/workbook.xml)";
        case ReadError::UnsupportedEncoding:
            return "not an .xlsx (an XML part in an encoding other than UTF-8 or UTF-16)";
    }
    return "malformed OPC zip container";
}

bool valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs, 32 bytes at a time, then eight.
        while (bytes.size() - i >= 32) {
            uint64_t w[4];
            std::memcpy(w, bytes.data() + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
            i += 32;
        }
        while (bytes.size() - i >= 8) {
            uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        size_t bad = 0;
        const size_t n = utf8_sequence(bytes.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void lossy_utf8_into(std::string& out, std::string_view bytes) {
    size_t run = 0, i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = utf8_sequence(bytes.substr(i), bad);
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out += "\xEF\xBF\xBD";  // U+FFFD
        i += bad;
        run = i;
    }
    out.append(bytes.substr(run));
}

Bytes::~Bytes() {
    if (capacity_ != 0) std::free(data_);
}

char* Bytes::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return data_;
    void* grown = std::realloc(capacity_ != 0 ? data_ : nullptr, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return data_;
}

void Bytes::trim(std::size_t size) {
    if (capacity_ == 0) return;
    if (size == 0) {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        return;
    }
    size = std::min(size, capacity_);
    if (size != capacity_) {
        // Shrinking in place cannot fail in practice; when it does, the larger block stays.
        if (void* p = std::realloc(data_, size)) {
            data_ = static_cast<char*>(p);
            capacity_ = size;
        }
    }
    size_ = size;
}

ReadResult<Archive> Archive::open(std::span<const uint8_t> pkg) {
    const size_t size = pkg.size();
    const uint8_t* p = pkg.data();
    TESSARY_REQUIRE(size >= EOCD_SIZE, ReadError::BadZip);
    // End of central directory: the last signature from the end wins, wherever it lies (no search
    // window, no comment length check).
    size_t eocd = size - EOCD_SIZE + 1;
    while (eocd-- > 0)
        if (u32(p + eocd) == EOCD_SIGNATURE) break;
    TESSARY_REQUIRE(eocd != static_cast<size_t>(-1), ReadError::BadZip);
    const uint16_t count = u16(p + eocd + 10);  // total number of entries
    size_t off = u32(p + eocd + 16);            // offset of the central directory

    Archive archive;
    archive.package_ = pkg;
    // The count is a field of the file: reserve no more than the headers that fit behind the offset.
    const size_t fit = off <= size ? (size - off) / CENTRAL_HEADER_SIZE : 0;
    archive.members_.reserve(std::min<size_t>(count, fit));
    // Each member's region, from its local header to the end of its data, to find overlaps.
    std::vector<std::pair<size_t, size_t>> regions;
    regions.reserve(std::min<size_t>(count, fit));
    for (uint16_t i = 0; i < count; ++i) {
        // Central directory file header: 46 fixed bytes, then the name, extra field and comment.
        TESSARY_REQUIRE(off <= size && size - off >= CENTRAL_HEADER_SIZE, ReadError::BadZip);
        const uint8_t* h = p + off;
        TESSARY_REQUIRE(u32(h) == CENTRAL_HEADER_SIGNATURE, ReadError::BadZip);
        Member m;
        m.method = u16(h + 10);
        m.compressed = u32(h + 20);
        m.declared = u32(h + 24);
        const uint16_t name_len = u16(h + 28);
        const uint16_t extra_len = u16(h + 30);
        const uint16_t comment_len = u16(h + 32);
        const size_t local = u32(h + 42);
        TESSARY_REQUIRE(size - off - CENTRAL_HEADER_SIZE >= name_len, ReadError::BadZip);
        TESSARY_REQUIRE(m.method == METHOD_STORED || m.method == METHOD_DEFLATE, ReadError::BadZip);
        const std::string_view raw_name(reinterpret_cast<const char*>(h + CENTRAL_HEADER_SIZE), name_len);

        // Local file header: 30 fixed bytes; its own name and extra field come before the data.
        TESSARY_REQUIRE(local <= size && size - local >= LOCAL_HEADER_SIZE, ReadError::BadZip);
        const uint8_t* l = p + local;
        TESSARY_REQUIRE(u32(l) == LOCAL_HEADER_SIGNATURE, ReadError::BadZip);
        m.offset = local + LOCAL_HEADER_SIZE + u16(l + 26) + u16(l + 28);
        TESSARY_REQUIRE(m.offset <= size && size - m.offset >= m.compressed, ReadError::BadZip);
        regions.emplace_back(local, m.offset + m.compressed);

        if (valid_utf8(raw_name))
            m.name.assign(raw_name);
        else
            lossy_utf8_into(m.name, raw_name);
        archive.members_.push_back(std::move(m));
        off += CENTRAL_HEADER_SIZE + name_len + extra_len + comment_len;
    }
    // Regions in file order: each must start at or after the end of the one before.
    std::sort(regions.begin(), regions.end());
    for (size_t i = 1; i < regions.size(); ++i)
        TESSARY_REQUIRE(regions[i].first >= regions[i - 1].second, ReadError::BadZip);
    archive.first_.reserve(archive.members_.size());
    for (size_t i = 0; i < archive.members_.size(); ++i)
        archive.first_.try_emplace(archive.members_[i].name, i);
    return archive;
}

const Member* Archive::find(std::string_view name) const {
    auto it = first_.find(name);
    return it == first_.end() ? nullptr : &members_[it->second];
}

ReadResult<Bytes> Archive::read(const Member& m) const {
    const std::span<const uint8_t> data = package_.subspan(m.offset, m.compressed);
    if (m.method == METHOD_STORED)
        return Bytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    Bytes out;
    TESSARY_REQUIRE(inflate_into(out, data, MAX_MEMBER_SIZE, m.declared).ok(), ReadError::BadDeflate);
    return out;
}

}  // namespace tessary::parse
