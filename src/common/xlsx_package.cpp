#include "common/xlsx_package.h"

#include <QUrl>
#include <map>

#include "common/xlsx_dates.h"

// The package is read through the program's one ZIP reader, part by part as a stream; nothing of
// a part is trusted for sizes. Parts are found the way the package itself names them: the
// workbook through the package's relationships, the first sheet, the shared strings and the
// styles through the workbook's, with relative targets resolved and names compared without regard
// to case. Elements and attributes are taken by their local names, so prefixed namespaces (as some
// writers use) read the same.

namespace meridan::xlsx {
namespace {

// The text of a shared-string item or an inline string: its own text or its rich-text runs
// joined; the phonetic runs (rPh) that East Asian workbooks add are not part of the text.
QString read_string_item(XmlPart& part) {
    Xml& x = part.xml();
    QString out;
    int depth = 1, text_at = 0, phonetic_at = 0;
    while (depth > 0 && !x.atEnd()) {
        switch (part.next()) {
            case Xml::StartElement:
                ++depth;
                if (phonetic_at == 0 && x.name() == u"rPh")
                    phonetic_at = depth;
                else if (phonetic_at == 0 && text_at == 0 && x.name() == u"t")
                    text_at = depth;
                break;
            case Xml::EndElement:
                if (depth == text_at) text_at = 0;
                if (depth == phonetic_at) phonetic_at = 0;
                --depth;
                break;
            case Xml::Characters:
                if (text_at != 0) out += x.text();
                if (out.size() > Budget::MAX_ONE_TEXT)
                    fail(QStringLiteral("a text of the workbook is longer than %1 characters")
                             .arg(Budget::MAX_ONE_TEXT));
                break;
            default:
                break;
        }
    }
    return decode_escapes(std::move(out));
}

QString folder_of(const QString& part) {
    return part.left(part.lastIndexOf(u'/') + 1);
}

// A relationship target as a part name: relative to the source part's folder unless it starts with
// "/", percent-escapes decoded, "." and ".." resolved.
QString resolve_target(const QString& source_part, const QString& target) {
    QString t = QUrl::fromPercentEncoding(target.toUtf8());
    t.replace(u'\\', u'/');
    QStringList parts;
    if (!t.startsWith(u'/')) parts = folder_of(source_part).split(u'/', Qt::SkipEmptyParts);
    for (const QString& seg : t.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << seg;
    }
    return parts.join(u'/');
}

QString first_of_type(const std::vector<std::pair<QString, Relationship>>& rels, QStringView type) {
    for (const auto& [id, rel] : rels) {
        if (rel.type == type) return rel.target;
    }
    return QString();
}

}  // namespace

std::vector<std::pair<QString, Relationship>> Package::relationships(const QString& source) const {
    std::vector<std::pair<QString, Relationship>> out;
    const QString rels = folder_of(source) + QStringLiteral("_rels/") +
                         source.mid(source.lastIndexOf(u'/') + 1) + QStringLiteral(".rels");
    const std::unique_ptr<XmlPart> part = open(rels);
    if (!part) return out;
    Xml& x = part->xml();
    while (!x.atEnd()) {
        if (part->next() != Xml::StartElement || x.name() != u"Relationship") continue;
        QString id, type, target;
        bool external = false;
        for (const auto& a : x.attributes()) {
            if (a.name() == u"Id")
                id = a.value().toString();
            else if (a.name() == u"Type")
                type = a.value().toString();
            else if (a.name() == u"Target")
                target = a.value().toString();
            else if (a.name() == u"TargetMode")
                external = a.value() == u"External";
        }
        if (external || target.isEmpty()) continue;
        out.push_back({id, {type.mid(type.lastIndexOf(u'/') + 1), resolve_target(source, target)}});
    }
    part->finish();
    return out;
}

WorkbookParts read_workbook(const Package& pkg) {
    QString workbook = first_of_type(pkg.relationships(QString()), u"officeDocument");
    // A package without its relationships still has its workbook where every writer puts it.
    if (workbook.isEmpty() || !pkg.find(workbook)) workbook = QStringLiteral("xl/workbook.xml");
    const std::unique_ptr<XmlPart> part = pkg.open(workbook);
    if (!part) fail(QStringLiteral("not an .xlsx workbook: the package holds no workbook part"));

    WorkbookParts out;
    QStringList sheet_ids;
    Xml& x = part->xml();
    while (!x.atEnd()) {
        if (part->next() != Xml::StartElement) continue;
        if (x.name() == u"workbookPr") {
            const QStringView v = x.attributes().value(QStringLiteral("date1904"));
            out.date1904 = v == u"1" || v == u"true";
        } else if (x.name() == u"sheet") {
            for (const auto& a : x.attributes()) {
                if (a.name() == u"id") sheet_ids << a.value().toString();
            }
        }
    }
    part->finish();

    const auto rels = pkg.relationships(workbook);
    if (rels.empty()) {
        out.sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        out.shared_strings = QStringLiteral("xl/sharedStrings.xml");
        out.styles = QStringLiteral("xl/styles.xml");
        return out;
    }
    // Chart sheets stand among the sheets too; the first sheet that is a worksheet is taken.
    for (const QString& id : sheet_ids) {
        for (const auto& [rel_id, rel] : rels) {
            if (rel_id == id && rel.type == u"worksheet") {
                out.sheet = rel.target;
                break;
            }
        }
        if (!out.sheet.isEmpty()) break;
    }
    out.shared_strings = first_of_type(rels, u"sharedStrings");
    out.styles = first_of_type(rels, u"styles");
    return out;
}

std::vector<QString> read_shared_strings(XmlPart& part, Budget& budget) {
    std::vector<QString> out;
    Xml& x = part.xml();
    while (!x.atEnd()) {
        if (part.next() != Xml::StartElement || x.name() != u"si") continue;
        out.push_back(read_string_item(part));
        budget.text(out.back().size());
    }
    part.finish();
    return out;
}

std::vector<bool> read_date_formats(XmlPart& part) {
    std::map<long, QString> codes;
    std::vector<long> xf_formats;
    Xml& x = part.xml();
    int depth = 0;
    QString section;  // the child of styleSheet being read
    while (!x.atEnd()) {
        const Xml::TokenType t = part.next();
        if (t == Xml::EndElement) {
            if (--depth == 1) section.clear();
            continue;
        }
        if (t != Xml::StartElement) continue;
        ++depth;
        if (depth == 2) section = x.name().toString();
        if (depth != 3) continue;
        long id = 0;
        if (section == u"numFmts" && x.name() == u"numFmt") {
            const auto a = x.attributes();
            if (parse_uint(a.value(QStringLiteral("numFmtId")), 0xFFFF, id))
                codes[id] = a.value(QStringLiteral("formatCode")).toString();
        } else if (section == u"cellXfs" && x.name() == u"xf") {
            if (!parse_uint(x.attributes().value(QStringLiteral("numFmtId")), 0xFFFF, id)) id = 0;
            xf_formats.push_back(id);
        }
    }
    part.finish();
    std::vector<bool> out(xf_formats.size());
    for (size_t i = 0; i < xf_formats.size(); ++i) {
        const auto it = codes.find(xf_formats[i]);
        out[i] =
            number_format_is_date(int(xf_formats[i]), it != codes.end() ? it->second : QString());
    }
    return out;
}

}  // namespace meridan::xlsx
