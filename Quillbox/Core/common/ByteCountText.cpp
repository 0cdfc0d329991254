/*
 * Turns a byte count into a short 1000-based size, picking KB, MB or GB by whether the rounded
 * figure stays below 1000, and prints it in the locale's digits without trailing zeros.
 */
#include "ByteCountText.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Quillbox {

namespace {

QString trimmedNumber(double value, int decimals)
{
    const QLocale locale;
    QString text = locale.toString(value, 'f', decimals);
    // Zeros are cut only when there are decimals: at 0 places, 10 or 100 keep theirs.
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

} // namespace

QString fileStyleByteCount(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    const double kb = double(bytes) / 1000.0;
    // The rounded figure decides the unit: 999,600 bytes is 999.6 KB and rounds to 1000, so it
    // shows as 1 MB.
    if (std::round(kb) < 1000.0)
        return trimmedNumber(std::max(1.0, std::round(kb)), 0) + QStringLiteral(" KB");
    const double mb = kb / 1000.0;
    if (std::round(mb * 10.0) / 10.0 < 1000.0)
        return trimmedNumber(mb, 1) + QStringLiteral(" MB");
    return trimmedNumber(mb / 1000.0, 2) + QStringLiteral(" GB");
}

} // namespace Quillbox
