// Fuzz target: opening any bytes as a package and reading every member never crashes, hangs or
// reads out of bounds; a success gives valid UTF-8 names, findable members and inflated bytes
// trimmed to their size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parse/unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessary::parse;
    ReadResult<Archive> r = Archive::open(std::span<const uint8_t>(data, size));
    if (!r.ok()) {
        if (r.error() != ReadError::BadZip) std::abort();
        return 0;
    }
    const Archive& archive = r.value();
    for (const Member& m : archive.members()) {
        if (!valid_utf8(m.name) || archive.find(m.name) == nullptr) std::abort();
        ReadResult<Bytes> bytes = archive.read(m);
        if (!bytes.ok()) {
            if (bytes.error() != ReadError::BadDeflate) std::abort();
            continue;
        }
        if (bytes.value().owned() && bytes.value().capacity() != bytes.value().size()) std::abort();
    }
    return 0;
}
