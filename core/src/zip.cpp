// zip: stored archive writer and CRC-32: slicing-by-8 tables, and folding by carry-less
// multiplication for long inputs where the processor has it.
#include "zip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <immintrin.h>

namespace tessary {
namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;
constexpr uint16_t VERSION_CLASSIC = 20;  // 2.0: stored entries
constexpr uint16_t VERSION_ZIP64 = 45;    // 4.5: ZIP64 format extensions
constexpr uint16_t DOS_DATE_1980_01_01 = 0x0021;
// Data pieces below this size are copied in beside the headers; larger ones join the chain as
// they are.
constexpr size_t MOVE_PIECE = 64 * 1024;

CrcTables TABLES;
std::once_flag TABLES_ONCE;

void build_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        TABLES.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = TABLES.t[k - 1][i];
            TABLES.t[k][i] = (prev >> 8) ^ TABLES.t[0][prev & 0xFF];
        }
    }
}

// Polynomial arithmetic modulo the CRC polynomial, in the reflected bit order of the checksum:
// bit 31 holds the coefficient of x^0, bit 0 that of x^31.
constexpr uint32_t X0 = 0x80000000;

// a * b modulo the polynomial.
constexpr uint32_t mult_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = X0; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ CRC_POLYNOMIAL : b >> 1;  // b *= x
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0 to 31. The multiplicative order of x divides 2^32 - 1,
// so x^(2^(k+32)) = x^(2^k): the powers repeat with period 32.
constexpr std::array<uint32_t, 32> make_x2n() {
    std::array<uint32_t, 32> t{};
    t[0] = X0 >> 1;  // x^1
    for (size_t k = 1; k < t.size(); ++k) t[k] = mult_mod(t[k - 1], t[k - 1]);
    return t;
}
constexpr std::array<uint32_t, 32> X2N = make_x2n();

// x^n modulo the polynomial.
constexpr uint32_t x_pow_mod(uint64_t n) {
    uint32_t p = X0;
    for (size_t k = 0; n != 0; n >>= 1, ++k) {
        if (n & 1) p = mult_mod(X2N[k & 31], p);
    }
    return p;
}

// ---- Folding with carry-less multiplication ----
// A long input is folded 64 bytes at a time in four 128-bit lanes: a lane's bits multiplied by
// x^(512 +- 32) modulo the polynomial land 512 bits further on, where they are added to the next
// input. The lanes are then folded into one, that one to 64 bits, and Barrett's reduction gives the
// 32-bit remainder (Intel, "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction", 2009). In the reflected order the 32-bit constants are shifted left by one, as the
// carry-less product of two reflected values comes out one bit short.
constexpr uint64_t fold_constant(uint64_t distance) { return uint64_t{x_pow_mod(distance)} << 1; }

constexpr uint64_t FOLD_512_HIGH = fold_constant(4 * 128 + 32);
constexpr uint64_t FOLD_512_LOW = fold_constant(4 * 128 - 32);
constexpr uint64_t FOLD_128_HIGH = fold_constant(128 + 32);
constexpr uint64_t FOLD_128_LOW = fold_constant(128 - 32);
constexpr uint64_t FOLD_64 = fold_constant(64);
// The polynomial with its x^32 term, reflected over 33 bits.
constexpr uint64_t POLY_33 = (uint64_t{CRC_POLYNOMIAL} << 1) | 1;

// Barrett's constant: the quotient of x^64 by the polynomial (33 bits), reflected.
constexpr uint64_t barrett_quotient() {
    constexpr uint64_t poly = 0x104C11DB7;  // x^32 + ..., in the usual bit order
    unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
    uint64_t quotient = 0;
    for (int bit = 64; bit >= 32; --bit) {
        if ((rest >> bit) & 1) {
            quotient |= uint64_t{1} << (bit - 32);
            rest ^= static_cast<unsigned __int128>(poly) << (bit - 32);
        }
    }
    uint64_t reflected = 0;
    for (int i = 0; i < 33; ++i) reflected |= ((quotient >> i) & 1) << (32 - i);
    return reflected;
}
constexpr uint64_t BARRETT_MU = barrett_quotient();

static_assert(FOLD_512_HIGH == 0x154442bd4 && FOLD_64 == 0x163cd6124 && BARRETT_MU == 0x1f7011641,
              "the folding constants of the reflected CRC-32");

// One lane moved on: its low half times one constant plus its high half times the other, plus the
// input it lands on.
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Continues the register `c` over `n` bytes, a multiple of 16 and at least 64.
[[gnu::target("pclmul,sse4.1")]] uint32_t crc_fold(uint32_t c, const unsigned char* p, size_t n) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_LOW),
                                        static_cast<long long>(FOLD_512_HIGH));
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    a = _mm_xor_si128(a, _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        a = fold(a, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        b = fold(b, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        d = fold(d, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        e = fold(e, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        n -= 64;
    }
    // Four lanes into one, then the remaining 16-byte blocks.
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_LOW),
                                        static_cast<long long>(FOLD_128_HIGH));
    a = fold(a, k128, b);
    a = fold(a, k128, d);
    a = fold(a, k128, e);
    while (n >= 16) {
        a = fold(a, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64: the low half times x^96 onto the high half, then the low 32 bits times x^64
    // onto the rest.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, k128, 0x10));
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(FOLD_64));
    a = _mm_xor_si128(_mm_srli_si128(a, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(a, low32), k64, 0x00));
    // Barrett: q = floor(a / P) from the low 32 bits times mu, then a - q * P.
    const __m128i poly = _mm_set_epi64x(static_cast<long long>(BARRETT_MU),
                                        static_cast<long long>(POLY_33));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(a, low32), poly, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(a, q), 1));
}

bool have_clmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

// Continues a CRC-32 whose register (pre- and post-inverted by the caller) is `c`: long inputs by
// folding where the processor can, the rest eight bytes a step through the tables.
uint32_t crc_update(const CrcTables& tables, uint32_t c, const unsigned char* p, size_t n) {
    if (n >= 64 && have_clmul()) {
        const size_t folded = n & ~size_t{15};
        c = crc_fold(c, p, folded);
        p += folded;
        n -= folded;
    }
    const auto& t = tables.t;
    while (n >= 8) {
        c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
        ++p;
        --n;
    }
    return c;
}

// x^(8n) modulo the polynomial: the shift of a checksum past n bytes.
uint32_t x8n_mod(uint64_t n) {
    uint32_t p = X0;
    for (size_t k = 3; n != 0; n >>= 1, ++k) {
        if (n & 1) p = mult_mod(X2N[k & 31], p);
    }
    return p;
}

// Little-endian field writer over a fixed header buffer.
struct Fields {
    unsigned char* p;
    void u16(uint64_t v) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p += 2;
    }
    void u32(uint64_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
        p += 4;
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
        p += 8;
    }
};

uint64_t clamp32(uint64_t v) { return std::min(v, ZIP32_LIMIT); }

bool entry_is_zip64(uint64_t data_size, uint64_t local_offset) {
    return data_size >= ZIP32_LIMIT || local_offset >= ZIP32_LIMIT;
}

bool end_is_zip64(uint64_t entries, uint64_t central_size, uint64_t central_offset) {
    return entries >= ZIP16_LIMIT || central_size >= ZIP32_LIMIT || central_offset >= ZIP32_LIMIT;
}

}  // namespace

const CrcTables& crc_tables() {
    std::call_once(TABLES_ONCE, build_tables);
    return TABLES;
}

uint32_t crc32(std::string_view bytes) { return crc32_extend(0, bytes); }

uint32_t crc32_extend(uint32_t crc, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return crc_update(crc_tables(), crc ^ 0xFFFFFFFF, p, bytes.size()) ^ 0xFFFFFFFF;
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b) {
    // Appending B shifts A's remainder by 8 * |B| bits; the register's pre- and post-inversion
    // cancel out between the two checksums.
    return mult_mod(x8n_mod(size_b), crc_a) ^ crc_b;
}

void Chain::append(std::string piece) {
    if (piece.empty()) return;
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
}

void Chain::prepend(std::string piece) {
    if (piece.empty()) return;
    size_ += piece.size();
    pieces_.insert(pieces_.begin(), std::move(piece));
}

void Chain::copy_to(char* out) const {
    for (const std::string& p : pieces_) {
        std::memcpy(out, p.data(), p.size());
        out += p.size();
    }
}

void Chain::drain_to(char* out) && {
    for (std::string& p : pieces_) {
        std::memcpy(out, p.data(), p.size());
        out += p.size();
        std::string().swap(p);
    }
    pieces_.clear();
    size_ = 0;
}

std::string Chain::str() const {
    std::string out;
    out.reserve(size_);
    for (const std::string& p : pieces_) out += p;
    return out;
}

void EntryData::append(std::string piece) {
    crc_ = crc32_extend(crc_, piece);
    chain_.append(std::move(piece));
}

void EntryData::prepend(std::string piece) {
    crc_ = crc32_combine(crc32(piece), crc_, chain_.size());
    chain_.prepend(std::move(piece));
}

size_t local_extra_size(uint64_t data_size) {
    // Header ID and data size, then both sizes: a local ZIP64 field carries the two together
    // (APPNOTE 4.5.3).
    return data_size >= ZIP32_LIMIT ? 4 + 16 : 0;
}

size_t central_extra_size(uint64_t data_size, uint64_t local_offset) {
    size_t fields = 0;
    if (data_size >= ZIP32_LIMIT) fields += 2;
    if (local_offset >= ZIP32_LIMIT) fields += 1;
    return fields == 0 ? 0 : 4 + 8 * fields;
}

ArchiveLayout archive_layout(std::span<const EntryShape> entries) {
    ArchiveLayout layout;
    uint64_t offset = 0;
    uint64_t central = 0;
    for (const EntryShape& e : entries) {
        central += CENTRAL_HEADER_SIZE + e.name_size + central_extra_size(e.data_size, offset);
        offset += LOCAL_HEADER_SIZE + e.name_size + local_extra_size(e.data_size) + e.data_size;
    }
    layout.central_offset = offset;
    layout.central_size = central;
    layout.zip64_end = end_is_zip64(entries.size(), central, offset);
    layout.total_size = offset + central + EOCD_SIZE +
                        (layout.zip64_end ? ZIP64_EOCD_SIZE + ZIP64_LOCATOR_SIZE : 0);
    return layout;
}

void push_local_header(std::string& out, std::string_view name, uint32_t crc, uint64_t data_size,
                       uint64_t local_offset) {
    unsigned char buf[LOCAL_HEADER_SIZE + 20];
    Fields f{buf};
    const size_t extra = local_extra_size(data_size);
    f.u32(LOCAL_HEADER_SIGNATURE);
    f.u16(entry_is_zip64(data_size, local_offset) ? VERSION_ZIP64 : VERSION_CLASSIC);  // needed
    f.u16(0);                     // general purpose flags
    f.u16(0);                     // compression method: stored
    f.u16(0);                     // last modification time: 00:00:00
    f.u16(DOS_DATE_1980_01_01);   // last modification date
    f.u32(crc);
    f.u32(clamp32(data_size));    // compressed size
    f.u32(clamp32(data_size));    // uncompressed size
    f.u16(name.size());
    f.u16(extra);
    out.append(reinterpret_cast<const char*>(buf), LOCAL_HEADER_SIZE);
    out.append(name);
    if (extra != 0) {
        Fields x{buf};
        x.u16(ZIP64_EXTRA_ID);
        x.u16(16);
        x.u64(data_size);  // original size
        x.u64(data_size);  // compressed size
        out.append(reinterpret_cast<const char*>(buf), extra);
    }
}

void push_central_header(std::string& out, std::string_view name, uint32_t crc, uint64_t data_size,
                         uint64_t local_offset) {
    unsigned char buf[CENTRAL_HEADER_SIZE];
    Fields f{buf};
    const size_t extra = central_extra_size(data_size, local_offset);
    const uint16_t version = entry_is_zip64(data_size, local_offset) ? VERSION_ZIP64 : VERSION_CLASSIC;
    f.u32(CENTRAL_HEADER_SIGNATURE);
    f.u16(version);               // made by (high byte 0: MS-DOS attributes)
    f.u16(version);               // needed to extract
    f.u16(0);                     // general purpose flags
    f.u16(0);                     // compression method: stored
    f.u16(0);                     // last modification time
    f.u16(DOS_DATE_1980_01_01);   // last modification date
    f.u32(crc);
    f.u32(clamp32(data_size));    // compressed size
    f.u32(clamp32(data_size));    // uncompressed size
    f.u16(name.size());
    f.u16(extra);
    f.u16(0);                     // file comment length
    f.u16(0);                     // disk number start
    f.u16(0);                     // internal file attributes
    f.u32(0);                     // external file attributes
    f.u32(clamp32(local_offset));
    out.append(reinterpret_cast<const char*>(buf), CENTRAL_HEADER_SIZE);
    out.append(name);
    if (extra != 0) {
        // The ZIP64 fields present are those whose classic field holds the marker, in the fixed
        // order original size, compressed size, local header offset (APPNOTE 4.5.3).
        unsigned char x64[4 + 24];
        Fields x{x64};
        x.u16(ZIP64_EXTRA_ID);
        x.u16(extra - 4);
        if (data_size >= ZIP32_LIMIT) {
            x.u64(data_size);
            x.u64(data_size);
        }
        if (local_offset >= ZIP32_LIMIT) x.u64(local_offset);
        out.append(reinterpret_cast<const char*>(x64), extra);
    }
}

void push_end_records(std::string& out, uint64_t entries, uint64_t central_size,
                      uint64_t central_offset, bool zip64_end) {
    unsigned char buf[ZIP64_EOCD_SIZE];
    if (zip64_end) {
        // Zip64 end of central directory record (APPNOTE 4.3.14), right after the directory.
        Fields f{buf};
        f.u32(ZIP64_EOCD_SIGNATURE);
        f.u64(ZIP64_EOCD_SIZE - 12);  // size of the rest of the record
        f.u16(VERSION_ZIP64);         // made by
        f.u16(VERSION_ZIP64);         // needed to extract
        f.u32(0);                     // number of this disk
        f.u32(0);                     // disk where the central directory starts
        f.u64(entries);               // entries on this disk
        f.u64(entries);               // total entries
        f.u64(central_size);
        f.u64(central_offset);
        out.append(reinterpret_cast<const char*>(buf), ZIP64_EOCD_SIZE);
        // Zip64 end of central directory locator (APPNOTE 4.3.15).
        Fields l{buf};
        l.u32(ZIP64_LOCATOR_SIGNATURE);
        l.u32(0);                              // disk holding the ZIP64 end record
        l.u64(central_offset + central_size);  // offset of the ZIP64 end record
        l.u32(1);                              // total number of disks
        out.append(reinterpret_cast<const char*>(buf), ZIP64_LOCATOR_SIZE);
    }
    // End of central directory record (APPNOTE 4.3.16).
    Fields f{buf};
    f.u32(EOCD_SIGNATURE);
    f.u16(0);                                 // number of this disk
    f.u16(0);                                 // disk where the central directory starts
    f.u16(std::min(entries, ZIP16_LIMIT));    // entries on this disk
    f.u16(std::min(entries, ZIP16_LIMIT));    // total entries
    f.u32(clamp32(central_size));
    f.u32(clamp32(central_offset));
    f.u16(0);                                 // comment length
    out.append(reinterpret_cast<const char*>(buf), EOCD_SIZE);
}

Chain write_archive(std::vector<Part> parts) {
    std::vector<EntryShape> shapes;
    shapes.reserve(parts.size());
    for (const Part& p : parts) shapes.push_back({p.name.size(), p.data.size()});
    const ArchiveLayout layout = archive_layout(shapes);

    Chain out;
    std::string head;  // headers and small data since the last piece moved in
    std::string central;
    central.reserve(layout.central_size);
    uint64_t written = 0;  // bytes of the archive before `head`
    for (Part& part : parts) {
        const uint64_t offset = written + head.size();
        const uint64_t size = part.data.size();
        const uint32_t crc = part.data.crc();
        push_local_header(head, part.name, crc, size, offset);
        push_central_header(central, part.name, crc, size, offset);
        Chain data = std::move(part.data).take_chain();
        for (std::string& piece : std::move(data).take_pieces()) {
            if (piece.size() < MOVE_PIECE) {
                head += piece;
                continue;
            }
            written += head.size() + piece.size();
            out.append(std::move(head));
            head = std::string();
            out.append(std::move(piece));
        }
    }
    const uint64_t central_offset = written + head.size();
    head += central;
    push_end_records(head, parts.size(), central.size(), central_offset, layout.zip64_end);
    out.append(std::move(head));
    return out;
}

}  // namespace tessary
