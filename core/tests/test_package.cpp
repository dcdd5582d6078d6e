/*
 * Tests the pieces that build the spreadsheet package. root_rels and content_types produce fixed
 * XML, and push_opt writes optional escaped elements. assemble_parts turns the sheets, options,
 * styles XML and per-sheet XML into an ordered list of named parts. finish_package must equal
 * write_archive applied to that list. Most checks compare exact bytes against literals built from
 * the shared declaration and namespace prefixes. The last test hands the archive to Python's
 * zipfile and XML parser when python3 can be run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "package.h"

namespace tessary {
namespace {

using testing::expect_bytes;

// The XML declaration that every generated part starts with.
#define DECL "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
// The namespace base, joined to each path by adjacent string-literal concatenation.
#define OOXML "http://schemas.openxmlformats.org"

// A sheet with only its name set, which is all the package parts read here.
Sheet named(std::string name) {
    Sheet s;
    s.name = std::move(name);
    return s;
}

TEST(RootRels, Golden) {
    const std::string got = root_rels();
    // The length check gives a short failure message before the byte comparison.
    EXPECT_EQ(got.size(), 587u);
    expect_bytes(got, DECL
                 "<Relationships xmlns=\"" OOXML "/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" OOXML
                   "/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"" OOXML
                   "/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                   "<Relationship Id=\"rId3\" Type=\"" OOXML
                   "/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
                 "</Relationships>");
}

TEST(ContentTypes, OneOverridePerSheet) {
    const char* head = DECL
        "<Types xmlns=\"" OOXML "/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
          "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    const char* tail =
          "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
          "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "</Types>";
    auto sheet = [](int i) {
        return "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
               ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    };
    // With zero sheets no worksheet override appears. Overrides are numbered from 1 and follow the
    // styles override.
    expect_bytes(content_types(0), std::string(head) + tail);
    expect_bytes(content_types(1), head + sheet(1) + tail);
    // Twelve sheets check two-digit numbering and order, sheet1 through sheet12.
    expect_bytes(content_types(12), head + [&] {
        std::string s;
        for (int i = 1; i <= 12; ++i) s += sheet(i);
        return s;
    }() + tail);
}

struct OptCase {
    std::optional<std::string> value;
    std::string_view want;
};
// An absent value appends nothing. An empty string still writes an empty element. The characters
// <, & and " are written as &lt;, &amp; and &quot;.
TEST(PushOpt, AbsentWritesNothingPresentIsEscaped) {
    const OptCase cases[] = {
        {std::nullopt, "<p>"},
        {"", "<p><dc:title></dc:title>"},
        {"A<B & \"C\"", "<p><dc:title>A&lt;B &amp; &quot;C&quot;</dc:title>"},
    };
    for (const OptCase& c : cases) {
        std::string out = "<p>";
        push_opt(out, "dc:title", c.value);
        EXPECT_EQ(out, c.want);
    }
}

// Finds a part by name. If it is absent, it records a non-fatal failure and returns an empty
// string.
std::string text_of(const std::vector<Part>& parts, std::string_view name) {
    for (const Part& p : parts)
        if (p.name == name) return p.data.str();
    ADD_FAILURE() << "no part " << name;
    return {};
}

// Fixes the part order: package metadata, document properties, then workbook, workbook
// relationships and styles, then the worksheets in sheet order. The styles and sheet XML pass
// through untouched.
TEST(AssembleParts, FixedOrderAndNumbering) {
    const std::vector<Sheet> sheets = {named("Data"), named("R&D"), named("Last")};
    const std::vector<Part> parts =
        assemble_parts(sheets, WriteOptions{}, "<styles/>", {"<s1/>", "<s2/>", "<s3/>"});
    const std::vector<std::string> want_names = {
        "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
        "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"};
    ASSERT_EQ(parts.size(), want_names.size());
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].name, want_names[i]);
    EXPECT_EQ(parts[0].data.str(), content_types(3));
    EXPECT_EQ(parts[1].data.str(), root_rels());
    EXPECT_EQ(parts[6].data.str(), "<styles/>");
    EXPECT_EQ(parts[9].data.str(), "<s3/>");
    // Sheet ids and relationship ids both count from 1 in sheet order, and names are escaped, so
    // "R&D" is written as R&amp;D.
    expect_bytes(text_of(parts, "xl/workbook.xml"), DECL
                 "<workbook xmlns=\"" OOXML "/spreadsheetml/2006/main\" xmlns:r=\"" OOXML
                 "/officeDocument/2006/relationships\">"
                   "<sheets>"
                     "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                     "<sheet name=\"R&amp;D\" sheetId=\"2\" r:id=\"rId2\"/>"
                     "<sheet name=\"Last\" sheetId=\"3\" r:id=\"rId3\"/>"
                   "</sheets>"
                 "</workbook>");
    expect_bytes(text_of(parts, "xl/_rels/workbook.xml.rels"), DECL
                 "<Relationships xmlns=\"" OOXML "/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" OOXML "/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"" OOXML "/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                   "<Relationship Id=\"rId3\" Type=\"" OOXML "/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet3.xml\"/>"
                   "<Relationship Id=\"rId4\" Type=\"" OOXML "/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
                 "</Relationships>");
}

struct PropsCase {
    const char* what;
    DocMeta meta;
    std::string_view core_body, app_body;
};
// Each DocMeta field is written only when present. The author goes to dc:creator and the company
// to app.xml. The Application element is always written.
TEST(AssembleParts, DocumentProperties) {
    const PropsCase cases[] = {
        {"none", {}, "", ""},
        {"empty title", {"", {}, {}, {}}, "<dc:title></dc:title>", ""},
        {"all four",
         {"T", "A<B", "S&", "Co \"X\""},  // title, author, subject, company
         "<dc:title>T</dc:title><dc:creator>A&lt;B</dc:creator><dc:subject>S&amp;</dc:subject>",
         "<Company>Co &quot;X&quot;</Company>"},
    };
    for (const PropsCase& c : cases) {
        WriteOptions opts;
        opts.meta = c.meta;
        const std::vector<Sheet> sheets = {named("S")};
        const std::vector<Part> parts = assemble_parts(sheets, opts, "", {""});
        SCOPED_TRACE(c.what);
        expect_bytes(text_of(parts, "docProps/core.xml"),
                     DECL "<cp:coreProperties xmlns:cp=\"" OOXML
                          "/package/2006/metadata/core-properties\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                         std::string(c.core_body) + "</cp:coreProperties>");
        expect_bytes(text_of(parts, "docProps/app.xml"),
                     DECL "<Properties xmlns=\"" OOXML "/officeDocument/2006/extended-properties\">"
                          "<Application>tessary</Application>" +
                         std::string(c.app_body) + "</Properties>");
    }
}

// The archive is the stored ZIP of the part list; Python's zipfile and XML parser, where present,
// read every part back and find each one well formed.
TEST(FinishPackage, IsTheArchiveOfThePartsAndParsesElsewhere) {
    const std::vector<Sheet> sheets = {named("Data"), named("Q&A <1>")};
    WriteOptions opts;
    opts.meta.title = "Report & \"more\"";
    // The company is set to an empty string rather than left absent.
    opts.meta.company = "";
    const std::string sheet_xml = DECL "<worksheet xmlns=\"" OOXML "/spreadsheetml/2006/main\"/>";
    const std::string zip =
        finish_package(sheets, opts, DECL "<styleSheet/>", {sheet_xml, sheet_xml}).str();
    EXPECT_EQ(zip, write_archive(assemble_parts(sheets, opts, DECL "<styleSheet/>",
                                                {sheet_xml, sheet_xml})).str());
    EXPECT_EQ(zip, finish_package(sheets, opts, DECL "<styleSheet/>", {sheet_xml, sheet_xml}).str());

    // The external check is skipped when python3 cannot import zipfile; the byte comparisons above
    // have already run.
    if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const std::string path = ::testing::TempDir() + "tessary_package.zip";
    std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
    // Python reads every part and parses each as XML. It asserts that the sheet names and title
    // read back unescaped. The inner quotes are backslash-escaped for both C++ and the shell.
    const std::string cmd =
        "python3 -c \"import sys, zipfile, xml.dom.minidom as m; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; [m.parseString(z.read(n)) for n in z.namelist()]; "
        "wb = m.parseString(z.read('xl/workbook.xml')); "
        "assert [s.getAttribute('name') for s in wb.getElementsByTagName('sheet')] == "
        "['Data', 'Q&A <1>']; "
        "core = m.parseString(z.read('docProps/core.xml')); "
        "assert core.getElementsByTagName('dc:title')[0].firstChild.data == 'Report & \\\"more\\\"'\" " +
        path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The temporary archive is removed after the check.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace tessary
