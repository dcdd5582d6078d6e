// The sheet body: a helper thread changes neither the bytes nor the checksum, and a body dropped
// unfinished stops its helper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body.h"
#include "style.h"
#include "worksheet.h"
#include "zip.h"

namespace tessary {
namespace {

// A body with a helper thread holds the bytes and the checksum of one without, piece for piece,
// failed rows cut back included, whether the sheet ends in its first piece or many pieces later.
TEST(SheetBody, HelperThreadKeepsBytesAndChecksum) {
    std::vector<Column> columns(3);
    for (int rows : {0, 7, 40000}) {
        SheetBody alone;
        SheetBody helped(true);
        ASSERT_TRUE(helped.has_helper());
        StyleTable styles_a, styles_b;
        Diagnostics lints_a, lints_b;
        ColCache cache_a, cache_b;
        for (int r = 0; r < rows; ++r) {
            Row row;
            row.cells.push_back(NumberCell{r * 0.25, std::nullopt, std::nullopt});
            row.cells.push_back(StringCell{"row <" + std::to_string(r) + ">", std::nullopt});
            if (r % 1000 == 999) {
                // A bad colour in the last cell: the row fails and leaves nothing.
                CellStyle bad;
                bad.fill = "#GGGGGG";
                row.cells.push_back(StringCell{"x", bad});
            }
            const Status a = row_xml(alone.open(), columns, row, r, "en-US", styles_a, lints_a, cache_a);
            const Status b = row_xml(helped.open(), columns, row, r, "en-US", styles_b, lints_b, cache_b);
            ASSERT_EQ(a.ok(), b.ok());
            ASSERT_EQ(a.ok(), r % 1000 != 999);
            if (a.ok()) {
                alone.row_done();
                helped.row_done();
            }
        }
        const EntryData want = std::move(alone).finish("<head>", "<tail>");
        const EntryData got = std::move(helped).finish("<head>", "<tail>");
        const std::string bytes = got.str();
        EXPECT_TRUE(bytes == want.str()) << rows << " rows";
        EXPECT_EQ(got.crc(), want.crc()) << rows << " rows";
        EXPECT_EQ(got.crc(), crc32(bytes)) << rows << " rows";
        if (rows == 40000) {
            EXPECT_GT(got.chain().pieces().size(), 3u);
        }
    }
}

// A body dropped before it is finished (a failed write) stops its helper.
TEST(SheetBody, DroppedBodyStopsItsHelper) {
    for (int i = 0; i < 50; ++i) {
        SheetBody body(true);
        body.open().append(std::string(3 << 20, 'x'));
        body.row_done();
    }
}

}  // namespace
}  // namespace tessary
