/*
 * Reads an application bundle's Contents/Info.plist into a flat list of top-level keys with text
 * or boolean values, and writes such a list back out as an XML property list. read checks the
 * bundle folder and the plist file, reads at most kMaximumPlistSize bytes and hands them to parse.
 * parse streams the XML and keeps only the direct children of the top-level dictionary. The
 * accessors all look values up in that list. xmlText serves both directions: parse uses it to
 * reject values the writer could not emit, and serializePlist uses it to strip such characters.
 */
#include "BundleInfo.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Quillbox {

std::optional<BundleInfo> BundleInfo::read(const QString& bundlePath)
{
    const QFileInfo bundle(bundlePath);
    // QFileInfo::isDir follows links, so a link to a bundle folder passes this check.
    if (!bundle.isDir())
        return std::nullopt;
    const QString plist = QDir(bundlePath).filePath(QStringLiteral("Contents/Info.plist"));
    if (!QFileInfo(plist).isFile())
        return std::nullopt;
    // The read is bounded by the same size that parse enforces again.
    auto bytes = FileUtil::readAll(plist, kMaximumPlistSize);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

namespace {

// The characters XML 1.0 can carry: tab, line breaks, and everything from space up except
// unpaired surrogates and U+FFFE/U+FFFF.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// `text` without what XML cannot carry. (The reader can hand over a lone surrogate for
// bytes that are not UTF-8; the writer would then produce a document nobody can read.)
QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one is a valid pair and is copied as two units. Any
        // surrogate on its own is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (!c.isSurrogate() && isXmlCharacter(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

} // namespace

std::optional<BundleInfo> BundleInfo::parse(const QByteArray& plist)
{
    if (plist.size() > kMaximumPlistSize)
        return std::nullopt;
    QXmlStreamReader reader(plist);
    reader.setEntityExpansionLimit(0);
    BundleInfo info;
    // <plist> is depth 1, its <dict> is depth 2, and a <key> inside that is depth 3. Children of
    // nested dictionaries sit at depth 4 or more and are skipped.
    int depth = 0; // element depth; the top-level dictionary's children are at depth 3
    bool inTopDict = false;
    QString pendingKey;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Any entity or notation declared in the DTD refuses the whole file. A plain DOCTYPE line
        // like the one serializePlist writes is accepted.
        if (token == QXmlStreamReader::DTD) {
            // Entities could pull in other files or expand without end: none are allowed.
            if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty())
                return std::nullopt;
            continue;
        }
        if (token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = reader.name();
            // The root must be plist, and every element directly under it must be a dict.
            if (depth == 1 && name != QLatin1StringView("plist"))
                return std::nullopt;
            if (depth == 2) {
                if (name != QLatin1StringView("dict"))
                    return std::nullopt;
                inTopDict = true;
                continue;
            }
            if (!inTopDict || depth != 3)
                continue;
            if (name == QLatin1StringView("key")) {
                // readElementText also consumes the end tag, so no EndElement token arrives for
                // this element. The depth is lowered here by hand instead. A child element inside
                // the key makes the reader fail.
                pendingKey = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                --depth;
                continue;
            }
            QVariant value;
            if (name == QLatin1StringView("string")) {
                const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                --depth;
                // A text that is not valid XML (bytes that were not UTF-8) is no value.
                if (text == xmlText(text))
                    value = text;
            } else if (name == QLatin1StringView("true") || name == QLatin1StringView("false")) {
                // These are empty elements whose EndElement still arrives as a token and lowers
                // the depth. Any other type (integer, array, dict) leaves the value invalid.
                value = name == QLatin1StringView("true");
            }
            // For <key>A</key><integer>1</integer><key>B</key><string>x</string>, only B is kept.
            // Clearing the pending key keeps A from attaching to a later value.
            if (!pendingKey.isEmpty() && value.isValid())
                info.m_values.emplace_back(pendingKey, value);
            pendingKey.clear();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A reader error, including one from readElementText meeting a child element, or a document
    // with no top-level dict gives no info at all.
    if (reader.hasError() || !inTopDict)
        return std::nullopt;
    return info;
}

std::optional<QString> BundleInfo::text(const QString& key) const
{
    // Returns on the first entry with the key. A later duplicate is never seen, and a boolean
    // first entry gives nullopt even when a later one is text.
    for (const auto& [name, value] : m_values) {
        if (name == key)
            return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> BundleInfo::bundleIdentifier() const
{
    return text(QStringLiteral("CFBundleIdentifier"));
}

std::optional<QString> BundleInfo::executableName() const
{
    const auto name = text(QStringLiteral("CFBundleExecutable"));
    // A slash, a NUL, "." or ".." could reach outside Contents/MacOS, so such a name is refused.
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')) || name->contains(QChar(u'\0'))
        || *name == QLatin1StringView(".") || *name == QLatin1StringView(".."))
        return std::nullopt;
    return name;
}

std::optional<QString> BundleInfo::executablePath(const QString& bundlePath) const
{
    const auto name = executableName();
    if (!name)
        return std::nullopt;
    // The path is only built, not checked: nothing here confirms that a file exists there.
    return QDir(bundlePath).filePath(QStringLiteral("Contents/MacOS/") + *name);
}

QByteArray serializePlist(const std::vector<std::pair<QString, QVariant>>& values)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    // This DOCTYPE declares no entities, so parse accepts what this function writes.
    writer.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    writer.writeStartElement(QStringLiteral("plist"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("dict"));
    for (const auto& [key, value] : values) {
        writer.writeTextElement(QStringLiteral("key"), xmlText(key));
        // Only booleans become true or false elements. Every other QVariant is written as a string
        // through toString, so a number becomes its text.
        if (value.typeId() == QMetaType::Bool)
            writer.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else
            writer.writeTextElement(QStringLiteral("string"), xmlText(value.toString()));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

} // namespace Quillbox
