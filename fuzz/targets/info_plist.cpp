// An application bundle's Contents/Info.plist. What it yields is also written back the way
// the launch gates and stored app images write theirs, and must read back the same.
#include "../FuzzTarget.h"

#include "Quillbox/Features/hiddenapps/BundleInfo.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(info_plist)
{
    const auto info = BundleInfo::parse(data.toByteArray());
    if (!info)
        return;
    const auto executable = info->executableName();
    if (executable)
        Fuzz::require(!executable->isEmpty() && !executable->contains(QLatin1Char('/')) && *executable != QLatin1StringView(".")
                          && *executable != QLatin1StringView(".."),
                      "an executable name that is not one plain file name was accepted");
    (void)info->executablePath(QStringLiteral("/Applications/Fuzz.app"));

    const QStringList keys { QStringLiteral("CFBundleExecutable"), QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleName") };
    std::vector<std::pair<QString, QVariant>> values;
    for (const QString& key : keys) {
        if (const auto text = info->text(key))
            values.emplace_back(key, *text);
    }
    values.emplace_back(QStringLiteral("LSBackgroundOnly"), true);
    const auto again = BundleInfo::parse(serializePlist(values));
    Fuzz::require(again.has_value(), "a property list we wrote does not read back");
    for (const QString& key : keys)
        Fuzz::require(again->text(key) == info->text(key), "a text changed on its way through a property list we wrote");
}
