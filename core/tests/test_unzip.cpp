// Tests of the ZIP directory walker: a package made by Python's zipfile, hand-built packages with
// one damaged field each and the exact error, the leniencies (comments, trailing bytes, false end
// records, CRC-32 and sizes never compared), overlapping members, members read only when asked for,
// and the lossy UTF-8 conversion of names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers.h"
#include "parse/unzip.h"

namespace tessary::parse {
namespace {

using tessary::testing::expect_bytes;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Made by Python's zipfile: "[Content_Types].xml" stored, "xl/workbook.xml" deflated, "empty"
// stored with no data, and the archive comment "made by zipfile".
const std::string ZIPFILE_PACKAGE = from_hex(
    "504b030414000000000000002100c71c173c0800000008000000130000005b436f6e74656e745f54797065735d2e786d"
    "6c3c54797065732f3e504b03041400000008000000210052f2218023000000690100000f000000786c2f776f726b626f"
    "6f6b2e786d6cb329cf2fca4ecacfcfb6b329ce484d2d51c84bcc4db5550a56d21f15a082803e3c7801504b0304140000"
    "0000000000210000000000000000000000000005000000656d707479504b0102140314000000000000002100c71c173c"
    "08000000080000001300000000000000000000008001000000005b436f6e74656e745f54797065735d2e786d6c504b01"
    "0214031400000008000000210052f2218023000000690100000f0000000000000000000000800139000000786c2f776f"
    "726b626f6f6b2e786d6c504b010214031400000000000000210000000000000000000000000005000000000000000000"
    "0000800189000000656d707479504b05060000000003000300b1000000ac0000000f006d616465206279207a69706669"
    "6c65");

// A member's name and its bytes, copied out of the package.
struct Got {
    std::string name;
    std::string data;
};

// Opens the package and reads every member.
ReadResult<std::vector<Got>> extract_copy(const std::string& pkg) {
    // The package sits alone in its own heap block so that an overread faults under ASan.
    std::vector<uint8_t> copy(pkg.begin(), pkg.end());
    ReadResult<Archive> archive = Archive::open(std::span<const uint8_t>(copy.data(), copy.size()));
    if (!archive.ok()) return archive.error();
    std::vector<Got> out;
    for (const Member& m : archive.value().members()) {
        ReadResult<Bytes> bytes = archive.value().read(m);
        if (!bytes.ok()) return bytes.error();
        out.push_back({m.name, std::string(bytes.value().view())});
    }
    return out;
}

std::string names_of(const std::vector<Got>& entries) {
    std::string out;
    for (const Got& e : entries) out += (out.empty() ? "" : "|") + e.name;
    return out;
}

TEST(Extract, ReadsZipfilePackage) {
    ReadResult<std::vector<Got>> r = extract_copy(ZIPFILE_PACKAGE);
    ASSERT_TRUE(r.ok());
    const std::vector<Got>& e = r.value();
    EXPECT_EQ(names_of(e), "[Content_Types].xml|xl/workbook.xml|empty");
    expect_bytes(e[0].data, "<Types/>");
    std::string workbook = "<workbook>";
    for (int i = 0; i < 20; ++i) workbook += "<sheet name=\"S\"/>";
    expect_bytes(e[1].data, workbook + "</workbook>");
    EXPECT_EQ(e[2].data, "");

    const std::span<const uint8_t> pkg(reinterpret_cast<const uint8_t*>(ZIPFILE_PACKAGE.data()),
                                       ZIPFILE_PACKAGE.size());
    ReadResult<Archive> archive = Archive::open(pkg);
    ASSERT_TRUE(archive.ok());
    const Member* wb = archive.value().find("xl/workbook.xml");
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(wb->name, "xl/workbook.xml");
    EXPECT_EQ(wb->method, 8);
    EXPECT_EQ(wb->declared, workbook.size() + 11);
    EXPECT_EQ(archive.value().find("XL/workbook.xml"), nullptr);
    // A stored member is a slice of the package; a deflated one is inflated into a block of its
    // own, exactly as large as its bytes.
    ReadResult<Bytes> types = archive.value().read(*archive.value().find("[Content_Types].xml"));
    ASSERT_TRUE(types.ok());
    EXPECT_FALSE(types.value().owned());
    EXPECT_GE(types.value().view().data(), reinterpret_cast<const char*>(pkg.data()));
    EXPECT_LE(types.value().view().data() + types.value().size(),
              reinterpret_cast<const char*>(pkg.data() + pkg.size()));
    ReadResult<Bytes> inflated = archive.value().read(*wb);
    ASSERT_TRUE(inflated.ok());
    EXPECT_TRUE(inflated.value().owned());
    EXPECT_EQ(inflated.value().capacity(), inflated.value().size());
}

// ---- Hand-built packages ---------------------------------------------------------------------------

struct Writer {
    std::string s;
    Writer& u16(uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
    Writer& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Writer& bytes(std::string_view b) {
        s += b;
        return *this;
    }
};

std::string raw_deflate(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Spec {
    std::string name;
    std::string content;     // uncompressed
    uint16_t method = 0;     // 0 stored, 8 deflated (other methods store the content as is)
};

// A package and the offsets of its records, for damaging one field at a time.
struct Package {
    std::string bytes;
    std::vector<size_t> local, central;
    size_t eocd = 0;

    void put16(size_t at, uint32_t v) {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
};

Package build(const std::vector<Spec>& members, std::string_view comment = "") {
    Package p;
    Writer w;
    std::vector<std::string> stored;
    for (const Spec& m : members) {
        stored.push_back(m.method == 8 ? raw_deflate(m.content) : m.content);
        p.local.push_back(w.s.size());
        w.u32(0x04034B50)            // signature
            .u16(20)                 // version needed
            .u16(0)                  // flags
            .u16(m.method)           // method
            .u16(0).u16(0x21)        // time, date
            .u32(0)                  // CRC-32: never checked
            .u32(static_cast<uint32_t>(stored.back().size()))  // compressed size
            .u32(static_cast<uint32_t>(m.content.size()))      // uncompressed size
            .u16(static_cast<uint32_t>(m.name.size()))         // name length
            .u16(0)                  // extra length
            .bytes(m.name)
            .bytes(stored.back());
    }
    const size_t cd = w.s.size();
    for (size_t i = 0; i < members.size(); ++i) {
        const Spec& m = members[i];
        p.central.push_back(w.s.size());
        w.u32(0x02014B50)            // signature
            .u16(20).u16(20)         // versions
            .u16(0)                  // flags
            .u16(m.method)           // 10: method
            .u16(0).u16(0x21)        // time, date
            .u32(0xDEADBEEF)         // CRC-32: wrong on purpose
            .u32(static_cast<uint32_t>(stored[i].size()))   // 20: compressed size
            .u32(12345)              // uncompressed size: wrong on purpose
            .u16(static_cast<uint32_t>(m.name.size()))      // 28: name length
            .u16(0)                  // 30: extra length
            .u16(0)                  // 32: comment length
            .u16(0).u16(0).u32(0)    // disk, attributes
            .u32(static_cast<uint32_t>(p.local[i]))         // 42: local header offset
            .bytes(m.name);
    }
    p.eocd = w.s.size();
    w.u32(0x06054B50)                // signature
        .u16(0).u16(0)               // disk numbers
        .u16(static_cast<uint32_t>(members.size()))   // entries on this disk
        .u16(static_cast<uint32_t>(members.size()))   // 10: total entries
        .u32(static_cast<uint32_t>(p.eocd - cd))      // directory size
        .u32(static_cast<uint32_t>(cd))               // 16: directory offset
        .u16(static_cast<uint32_t>(comment.size()))   // comment length
        .bytes(comment);
    p.bytes = w.s;
    return p;
}

const std::vector<Spec> TWO = {{"xl/workbook.xml", "<workbook/>", 8}, {"a.txt", "plain", 0}};

TEST(Extract, Leniencies) {
    struct Case {
        const char* what;
        std::function<void(Package&)> damage;
        std::string names;
    };
    const Case cases[] = {
        {"wrong CRC-32 and uncompressed size are not compared", [](Package&) {}, "xl/workbook.xml|a.txt"},
        {"trailing bytes after the end record", [](Package& p) { p.bytes += "trailing junk"; },
         "xl/workbook.xml|a.txt"},
        {"archive comment length larger than the comment", [](Package& p) { p.put16(p.eocd + 20, 999); },
         "xl/workbook.xml|a.txt"},
        {"entries-on-disk count and directory size ignored",
         [](Package& p) {
             p.put16(p.eocd + 8, 7);
             p.put32(p.eocd + 12, 1);
         },
         "xl/workbook.xml|a.txt"},
        {"local header's own sizes and name ignored",
         [](Package& p) {
             p.put32(p.local[1] + 18, 0xFFFFFFFF);  // compressed size
             p.bytes[p.local[1] + 30] = 'Z';         // first byte of the name
         },
         "xl/workbook.xml|a.txt"},
        {"count smaller than the directory: only the first entries",
         [](Package& p) { p.put16(p.eocd + 10, 1); }, "xl/workbook.xml"},
        {"count 0 gives no entries", [](Package& p) { p.put16(p.eocd + 10, 0); }, ""},
    };
    for (const Case& c : cases) {
        Package p = build(TWO, "a comment");
        c.damage(p);
        ReadResult<std::vector<Got>> r = extract_copy(p.bytes);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(names_of(r.value()), c.names) << c.what;
        if (!r.value().empty()) {
            EXPECT_EQ(r.value()[0].data, "<workbook/>") << c.what;
        }
    }
}

TEST(Extract, MalformedFieldsFail) {
    struct Case {
        const char* what;
        std::function<void(Package&)> damage;
        ReadError want;
    };
    const Case cases[] = {
        {"no end record signature", [](Package& p) { p.put32(p.eocd, 0x06054B51); }, ReadError::BadZip},
        {"directory offset past the end", [](Package& p) { p.put32(p.eocd + 16, 0x7FFFFFFF); },
         ReadError::BadZip},
        {"directory offset 0xFFFFFFFF (a ZIP64 placeholder)",
         [](Package& p) { p.put32(p.eocd + 16, 0xFFFFFFFF); }, ReadError::BadZip},
        {"central header signature", [](Package& p) { p.put32(p.central[1], 0x02014B51); }, ReadError::BadZip},
        {"count larger than the directory", [](Package& p) { p.put16(p.eocd + 10, 3); }, ReadError::BadZip},
        {"central name running past the end", [](Package& p) { p.put16(p.central[1] + 28, 0xFFFF); },
         ReadError::BadZip},
        {"extra and comment lengths moving the next header",
         [](Package& p) { p.put16(p.central[0] + 30, 3); }, ReadError::BadZip},
        {"local header offset past the end", [](Package& p) { p.put32(p.central[1] + 42, 0xFFFFFFF0); },
         ReadError::BadZip},
        {"local header 29 bytes before the end",
         [](Package& p) { p.put32(p.central[1] + 42, static_cast<uint32_t>(p.bytes.size() - 29)); },
         ReadError::BadZip},
        {"local header signature", [](Package& p) { p.put32(p.local[0], 0x04034B51); }, ReadError::BadZip},
        {"local extra length moving the data past the end",
         [](Package& p) { p.put16(p.local[1] + 28, 0xFFFF); }, ReadError::BadZip},
        {"compressed size past the end", [](Package& p) { p.put32(p.central[1] + 20, 0xFFFFFFFF); },
         ReadError::BadZip},
        {"method 12 (bzip2)", [](Package& p) { p.put16(p.central[1] + 10, 12); }, ReadError::BadZip},
        {"method 9 (deflate64)", [](Package& p) { p.put16(p.central[0] + 10, 9); }, ReadError::BadZip},
        {"stored bytes read as deflate", [](Package& p) { p.put16(p.central[1] + 10, 8); },
         ReadError::BadDeflate},
        {"damaged deflate data", [](Package& p) { p.bytes[p.local[0] + 30 + 15] = '\xFF'; },
         ReadError::BadDeflate},
        {"deflated member cut short", [](Package& p) { p.put32(p.central[0] + 20, 3); },
         ReadError::BadDeflate},
    };
    for (const Case& c : cases) {
        Package p = build(TWO);
        c.damage(p);
        ReadResult<std::vector<Got>> r = extract_copy(p.bytes);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

TEST(Extract, ShortAndEmptyPackages) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    const std::string end_record = build({}).bytes;
    ASSERT_EQ(end_record.size(), 22u);
    const Case cases[] = {
        {"", false},
        {end_record.substr(0, 21), false},  // shorter than 22 bytes
        {end_record, true},                  // exactly an empty end record
        {"junk before " + end_record, true},
        {std::string(21, 'P') + "K", false},
    };
    for (const Case& c : cases) {
        ReadResult<std::vector<Got>> r = extract_copy(c.bytes);
        EXPECT_EQ(r.ok(), c.ok) << c.bytes.size() << " bytes";
        if (r.ok()) {
            EXPECT_TRUE(r.value().empty());
        } else {
            EXPECT_EQ(r.error(), ReadError::BadZip);
        }
    }
}

TEST(Extract, LastEndRecordSignatureWins) {
    // A comment holding a second, false end record (count 0): it is the last signature, so it wins.
    Package p = build(TWO);
    Writer fake;
    fake.u32(0x06054B50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(0);
    p.put16(p.eocd + 20, 22);
    p.bytes += fake.s;
    ReadResult<std::vector<Got>> r = extract_copy(p.bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().empty());

    // A bare signature in the comment, too close to the end to hold a whole record, is not seen;
    // one with 18 more bytes is, and its garbage fields fail.
    Package q = build(TWO, std::string("PK\x05\x06", 4) + "short");
    ReadResult<std::vector<Got>> rq = extract_copy(q.bytes);
    ASSERT_TRUE(rq.ok());
    EXPECT_EQ(names_of(rq.value()), "xl/workbook.xml|a.txt");
    Package g = build(TWO, std::string("PK\x05\x06", 4) + "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01");
    ReadResult<std::vector<Got>> rg = extract_copy(g.bytes);
    ASSERT_FALSE(rg.ok());
    EXPECT_EQ(rg.error(), ReadError::BadZip);
}

TEST(Extract, EntriesKeepDirectoryOrderAndNames) {
    const std::vector<Spec> members = {
        {"b.xml", "first", 0},
        {"a.xml", "", 0},           // stored, size 0
        {"b.xml", "second", 8},     // a duplicate name: both stay
        {"/xl\\Odd.XML", "x", 0},   // not normalised
        {"bad\xff\xc3name", "y", 0},
        {"", "nameless", 8},
    };
    const std::string bytes = build(members).bytes;
    ReadResult<std::vector<Got>> r = extract_copy(bytes);
    ASSERT_TRUE(r.ok());
    const std::vector<Got>& e = r.value();
    ASSERT_EQ(e.size(), 6u);
    const char* want_names[] = {"b.xml", "a.xml", "b.xml", "/xl\\Odd.XML", "bad\xEF\xBF\xBD\xEF\xBF\xBDname", ""};
    const char* want_data[] = {"first", "", "second", "x", "y", "nameless"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e[i].name, want_names[i]) << i;
        EXPECT_EQ(e[i].data, want_data[i]) << i;
    }
    ReadResult<Archive> archive = Archive::open(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(archive.ok());
    const Member* first = archive.value().find("b.xml");
    ASSERT_EQ(first, &archive.value().members()[0]);  // the first of a name
    EXPECT_EQ(archive.value().read(*first).value().view(), "first");
}

// Members never share bytes in a real package: each has its local header, then its data, and the
// next local header comes after that. Two directory entries whose regions (local header to the end
// of the data) overlap are refused, so that a small package cannot name the same compressed bytes
// over and over.
TEST(Extract, OverlappingMembersFail) {
    const std::vector<Spec> three = {
        {"xl/workbook.xml", "<workbook/>", 8}, {"a.txt", "plain", 0}, {"b.txt", "", 0}};
    struct Case {
        const char* what;
        std::function<void(Package&)> damage;
        bool ok;
    };
    const Case cases[] = {
        {"untouched: regions side by side", [](Package&) {}, true},
        {"two entries name one local header",
         [](Package& p) { p.put32(p.central[1] + 42, static_cast<uint32_t>(p.local[0])); }, false},
        {"two entries name one empty member",
         [](Package& p) { p.put32(p.central[1] + 42, static_cast<uint32_t>(p.local[2])); }, false},
        {"a local header inside another member's data",
         [](Package& p) {
             // A copy of b.txt's local header inside a.txt's data, which grows to cover it.
             const std::string header = p.bytes.substr(p.local[2], 30 + 5);
             p.bytes.replace(p.local[1] + 30 + 5, header.size(), header);
             p.put32(p.central[1] + 20, 5 + 35);
             p.put32(p.central[2] + 42, static_cast<uint32_t>(p.local[1] + 30 + 5));
         },
         false},
        {"a member's data reaching into the next local header",
         [](Package& p) { p.put32(p.central[0] + 20, static_cast<uint32_t>(p.local[1] - p.local[0] - 30 - 15 + 1)); },
         false},
    };
    for (const Case& c : cases) {
        Package p = build(three);
        c.damage(p);
        std::vector<uint8_t> copy(p.bytes.begin(), p.bytes.end());
        ReadResult<Archive> r = Archive::open(std::span<const uint8_t>(copy.data(), copy.size()));
        EXPECT_EQ(r.ok(), c.ok) << c.what;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), ReadError::BadZip) << c.what;
        }
    }
}

// Nothing is inflated until it is read: a damaged member fails only its own read, and a member whose
// declared size is far above its real size keeps no more than its real size.
TEST(Extract, MembersAreInflatedWhenRead) {
    std::string big(100000, 'x');
    Package p = build({{"xl/workbook.xml", "<workbook/>", 8}, {"bad.bin", big, 8}, {"small", "tiny", 8}});
    p.bytes[p.local[1] + 30 + 7] ^= 0x55;                       // damage bad.bin's data
    const uint32_t small_compressed = static_cast<uint32_t>(raw_deflate("tiny").size());
    p.put32(p.central[2] + 24, small_compressed * 32);  // a declared size 32 times the data
    std::vector<uint8_t> copy(p.bytes.begin(), p.bytes.end());
    ReadResult<Archive> archive = Archive::open(std::span<const uint8_t>(copy.data(), copy.size()));
    ASSERT_TRUE(archive.ok());
    const Archive& a = archive.value();
    ReadResult<Bytes> wb = a.read(*a.find("xl/workbook.xml"));
    ASSERT_TRUE(wb.ok());
    EXPECT_EQ(wb.value().view(), "<workbook/>");
    ReadResult<Bytes> bad = a.read(*a.find("bad.bin"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), ReadError::BadDeflate);
    ReadResult<Bytes> small = a.read(*a.find("small"));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small.value().view(), "tiny");
    EXPECT_EQ(small.value().capacity(), 4u);
}

TEST(ReadErrorMessage, FixedTexts) {
    EXPECT_EQ(message(ReadError::BadDeflate), "malformed DEFLATE stream");
    EXPECT_EQ(message(ReadError::BadZip), "malformed OPC zip container");
    EXPECT_EQ(message(ReadError::NotXlsx), "not an .xlsx (no xl/workbook.xml)");
    EXPECT_EQ(message(ReadError::UnsupportedEncoding),
              "not an .xlsx (an XML part in an encoding other than UTF-8 or UTF-16)");
}

TEST(LossyUtf8, ReplacesMaximalSubparts) {
    // Expected texts from Python's bytes.decode("utf-8", "replace").
    struct Case {
        std::string in, want;
    };
    const std::string R = "\xEF\xBF\xBD";
    const std::string R2 = R + R, R3 = R2 + R, R4 = R3 + R;
    const Case cases[] = {
        {"abc", "abc"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xff", R},
        {"a\x80" "b", "a" + R + "b"},
        {"\xc3", R},
        {"\xe2\x82", R},                       // one truncated sequence, one replacement
        {"\xe0\x80\x80", R3},                  // overlong: each byte
        {"\xed\xa0\x80", R3},                  // surrogate
        {"\xf4\x90\x80\x80", R4},              // past U+10FFFF
        {"\xf0\x9f\x98", R},
        {"\xc0\xaf", R2},
        {"\xf8\x88\x80\x80\x80", R4 + R},
        {"\xe2\x82x", R + "x"},
        {"\xf1\x80\x80\xc3\xa9", R + "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        std::string out = "<";
        lossy_utf8_into(out, c.in);
        std::string want = "<";
        want += c.want;
        EXPECT_EQ(out, want) << "input of " << c.in.size() << " bytes";
        EXPECT_EQ(valid_utf8(c.in), c.in == c.want) << "input of " << c.in.size() << " bytes";
    }
    // Long ASCII runs around a bad byte and a good sequence (the 32- and eight-byte ASCII scans).
    for (size_t at = 0; at < 100; ++at) {
        std::string s(100, 'a');
        s[at] = '\x80';
        EXPECT_FALSE(valid_utf8(s)) << at;
        std::string out;
        lossy_utf8_into(out, s);
        EXPECT_EQ(out, std::string(at, 'a') + R + std::string(99 - at, 'a'));
        std::string good(at, 'a');
        good += "\xc3\xa9";
        good.append(99 - at, 'a');
        EXPECT_TRUE(valid_utf8(good)) << at;
    }
}

}  // namespace
}  // namespace tessary::parse
