#pragma once

#include "Quillbox/Core/store/FileManagerService.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <random>

namespace Quillbox::Bench {

// Imports `mebibytes` of random bytes into the vault as 64 MiB files (at least one), the
// way the user's own files arrive: sealed, the originals destroyed. `scratch` holds each
// original while it is imported.
inline bool fillWithRandomFiles(FileManagerService& files, const QString& scratch, qint64 mebibytes, quint64 seed)
{
    constexpr qint64 kFileMiB = 64;
    std::mt19937_64 random(seed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < std::max<qint64>(1, mebibytes / kFileMiB); ++i) {
        const QString source = scratch + QStringLiteral("/source.bin");
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        for (qint64 m = 0; m < kFileMiB; ++m) {
            auto* words = reinterpret_cast<quint64*>(chunk.data());
            for (qsizetype w = 0; w < chunk.size() / 8; ++w)
                words[w] = random();
            out.write(chunk);
        }
        out.close();
        if (!files.importFile(source, std::nullopt))
            return false;
        QFile::remove(source);
    }
    return true;
}

} // namespace Quillbox::Bench
