// package: fixed package parts and their assembly into the archive.
#include "package.h"

#include <charconv>
#include <utility>

#include "xml.h"

namespace tessary {
namespace {

// Every part text begins with this declaration, so each builder starts its output from a copy of
// it.
constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// A macro rather than a constant, so that adjacent string literals join at compile time into one
// namespace literal; it is undefined at the end of the file.
#define TESSARY_OOXML "http://schemas.openxmlformats.org"
constexpr std::string_view NS_PR = TESSARY_OOXML "/package/2006/relationships";
constexpr std::string_view REL_SHEET = TESSARY_OOXML "/officeDocument/2006/relationships/worksheet";
constexpr std::string_view REL_STYLES = TESSARY_OOXML "/officeDocument/2006/relationships/styles";

// Appends the decimal digits of `value`, e.g. 12 gives "12". 24 bytes hold the 20 digits of the
// largest 64-bit value, so the result of to_chars is not checked for failure.
void push_index(std::string& out, size_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// docProps/core.xml: title, creator and subject only; no dates.
std::string core_props(const DocMeta& meta) {
    // Each property is omitted when absent and written as an empty element when present but empty,
    // following push_opt.
    std::string out(XML_DECLARATION);
    out += "<cp:coreProperties xmlns:cp=\"" TESSARY_OOXML
           "/package/2006/metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    push_opt(out, "dc:title", meta.title);
    push_opt(out, "dc:creator", meta.author);
    push_opt(out, "dc:subject", meta.subject);
    out += "</cp:coreProperties>";
    return out;
}

// docProps/app.xml: the application name and the company.
std::string app_props(const DocMeta& meta) {
    std::string out(XML_DECLARATION);
    out += "<Properties xmlns=\"" TESSARY_OOXML
           "/officeDocument/2006/extended-properties\"><Application>tessary</Application>";
    push_opt(out, "Company", meta.company);
    out += "</Properties>";
    return out;
}

// xl/workbook.xml: one <sheet> per worksheet, numbered from 1.
std::string workbook_xml(std::span<const Sheet> sheets, size_t count) {
    // The loop runs over `count`, the number of sheet texts, not over `sheets`. A position past
    // the end of `sheets` still gets a <sheet> element, with an empty name.
    std::string out(XML_DECLARATION);
    out += "<workbook xmlns=\"" TESSARY_OOXML "/spreadsheetml/2006/main\" xmlns:r=\"" TESSARY_OOXML
           "/officeDocument/2006/relationships\"><sheets>";
    for (size_t i = 0; i < count; ++i) {
        out += "<sheet name=\"";
        if (i < sheets.size()) escape_into(out, sheets[i].name);
        out += "\" sheetId=\"";
        // sheetId and r:id both use i + 1, e.g. the third sheet gets sheetId="3" and r:id="rId3".
        // These must match the ids that workbook_rels assigns to the worksheet targets.
        push_index(out, i + 1);
        out += "\" r:id=\"rId";
        push_index(out, i + 1);
        out += "\"/>";
    }
    out += "</sheets></workbook>";
    return out;
}

// xl/_rels/workbook.xml.rels: rId1..rIdN for the worksheets, rId{N+1} for the style sheet.
std::string workbook_rels(size_t count) {
    std::string out(XML_DECLARATION);
    out += "<Relationships xmlns=\"";
    out += NS_PR;
    out += "\">";
    // Ids and targets run from 1 to count, in the same numbering as workbook_xml and the worksheet
    // part names built in assemble_parts.
    for (size_t i = 1; i <= count; ++i) {
        out += "<Relationship Id=\"rId";
        push_index(out, i);
        out += "\" Type=\"";
        out += REL_SHEET;
        out += "\" Target=\"worksheets/sheet";
        push_index(out, i);
        out += ".xml\"/>";
    }
    out += "<Relationship Id=\"rId";
    // The style sheet takes the id after the last worksheet, e.g. two sheets give rId3; with no
    // sheets it is rId1.
    push_index(out, count + 1);
    out += "\" Type=\"";
    out += REL_STYLES;
    out += "\" Target=\"styles.xml\"/></Relationships>";
    return out;
}

}  // namespace

std::string content_types(size_t sheet_count) {
    std::string out(XML_DECLARATION);
    out += "<Types xmlns=\"" TESSARY_OOXML "/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    // One Override per worksheet; the part names must equal those assemble_parts gives the
    // worksheet entries, or the parts lose their content type.
    for (size_t i = 1; i <= sheet_count; ++i) {
        out += "<Override PartName=\"/xl/worksheets/sheet";
        push_index(out, i);
        out += ".xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    out += "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
           "</Types>";
    return out;
}

std::string root_rels() {
    std::string out(XML_DECLARATION);
    // The three ids here are fixed and only need to be unique within this relationships part.
    out += "<Relationships xmlns=\"" TESSARY_OOXML "/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" TESSARY_OOXML
           "/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" TESSARY_OOXML
           "/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" TESSARY_OOXML
           "/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
           "</Relationships>";
    return out;
}

void push_opt(std::string& out, std::string_view tag, const std::optional<std::string>& value) {
    // Absent writes nothing, while an empty string still writes an empty element pair.
    if (!value) return;
    out += '<';
    out += tag;
    out += '>';
    escape_into(out, *value);
    out += "</";
    out += tag;
    out += '>';
}

std::vector<Part> assemble_parts(std::span<const Sheet> sheets, const WriteOptions& opts,
                                 std::string styles_xml, std::vector<EntryData> sheet_xmls) {
    // The number of sheet texts, not `sheets.size()`, sets every count in the package: content
    // types, workbook entries, relationships and worksheet parts.
    const size_t n = sheet_xmls.size();
    std::vector<Part> parts;
    // Seven fixed parts plus one per sheet, so the pushes below never reallocate.
    parts.reserve(7 + n);
    parts.push_back({"[Content_Types].xml", content_types(n)});
    parts.push_back({"_rels/.rels", root_rels()});
    parts.push_back({"docProps/core.xml", core_props(opts.meta)});
    parts.push_back({"docProps/app.xml", app_props(opts.meta)});
    parts.push_back({"xl/workbook.xml", workbook_xml(sheets, n)});
    parts.push_back({"xl/_rels/workbook.xml.rels", workbook_rels(n)});
    parts.push_back({"xl/styles.xml", std::move(styles_xml)});
    for (size_t i = 0; i < n; ++i) {
        std::string name = "xl/worksheets/sheet";
        push_index(name, i + 1);
        name += ".xml";
        // Each sheet text is moved into its part; `sheet_xmls` is taken by value, so only this
        // function's copy is left emptied.
        parts.push_back({std::move(name), std::move(sheet_xmls[i])});
    }
    return parts;
}

Chain finish_package(std::span<const Sheet> sheets, const WriteOptions& opts,
                     std::string styles_xml, std::vector<EntryData> sheet_xmls) {
    // Both texts are moved through to assemble_parts, so the archive is built from the parts
    // without copying them again.
    return write_archive(assemble_parts(sheets, opts, std::move(styles_xml), std::move(sheet_xmls)));
}

}  // namespace tessary

#undef TESSARY_OOXML
