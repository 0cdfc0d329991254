#include "ItemContents.h"

#include "../common/FileUtil.h"
#include "../common/FolderLock.h"
#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../platform/FileOpener.h"
#include "../platform/HiddenFlag.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileManagerTypes.h"
#include "FileStreams.h"
#include "ItemNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

namespace {

// Text cut after `count` user-perceived characters.
QString leftCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

// Text without its last user-perceived character.
QString dropLastCharacter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(previous, 0));
}

} // namespace

struct ItemContents::PayloadSource {
    InputFile file;
    std::shared_ptr<const SymmetricKey> key; // the vault's own key, not a copy
};

ItemContents::ItemContents(VaultManager& vault, DatabaseManager& database, ItemNames& names, std::unique_ptr<FileOpener> opener)
    : m_vault(vault)
    , m_db(database)
    , m_names(names)
    , m_opener(std::move(opener))
{
}

ItemContents::~ItemContents() = default;

void ItemContents::setFileOpener(std::unique_ptr<FileOpener> opener)
{
    m_opener = std::move(opener);
}

Result<ItemContents::PayloadSource> ItemContents::openPayload(const VaultObject& item)
{
    if (item.type != VaultObjectType::file)
        return FileManagerError::notAFile;
    const auto objects = objectsFolder(m_vault);
    // A payload name is an identifier, never a path: anything else cannot be ours.
    if (!objects || item.objectID.isEmpty() || !parseCanonicalUuid(item.objectID))
        return FileManagerError::fileNotFound;
    auto file = InputFile::open(QDir(*objects).filePath(item.objectID), InputFile::LastLink::refuse);
    if (!file)
        return FileManagerError::fileNotFound;
    auto key = m_vault.getMasterKey();
    if (!key)
        return VaultError::locked;
    return PayloadSource { std::move(*file), std::move(key) };
}

Result<QByteArray> ItemContents::decryptContents(const VaultObject& item)
{
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    QByteArray plain;
    plain.reserve(std::max<qint64>(payload->file.size() - kSealOverhead, 0));
    auto opened = openSealedFile(
        payload->file,
        [&](const char* data, qsizetype size) -> Status {
            plain.append(data, size);
            return {};
        },
        *payload->key, Error(FileManagerError::fileNotFound));
    if (!opened) {
        secureWipe(plain);
        return opened.error();
    }
    return plain;
}

Status ItemContents::exportFile(const VaultObject& item, const QString& destination)
{
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    const QString name = m_names.displayName(item);
    auto writer = AtomicFileWriter::create(destination, 0600);
    if (!writer)
        return exportFailedError(name);
    auto opened = openSealedFile(
        payload->file,
        [&](const char* data, qsizetype size) -> Status {
            if (!writer->write(data, size))
                return exportFailedError(name);
            return {};
        },
        *payload->key, Error(FileManagerError::fileNotFound));
    if (!opened)
        return opened.error(); // the writer removes its temporary file
    // An export is an ordinary file: the usual permissions once it is complete.
    if (!writer->commit(defaultFileMode()))
        return exportFailedError(name);
    return {};
}

QString ItemContents::temporaryCopyName(const QString& displayName, const QUuid& id)
{
    QString safe = displayName;
    safe.replace(QLatin1Char('/'), QLatin1Char('-'));
    safe.replace(QLatin1Char(':'), QLatin1Char('-'));
    safe.replace(QChar(u'\0'), QLatin1Char('-'));
    // The extension is what follows the last dot; a leading dot starts a name, not one.
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? leftCharacters(safe.mid(dot + 1), 12) : QString();
    base = leftCharacters(base, 150);
    const QString prefix = uuidText(id) + QLatin1Char('-');
    auto compose = [&] { return extension.isEmpty() ? prefix + base : prefix + base + QLatin1Char('.') + extension; };
    // File names here are limited to 255 bytes, not characters: long non-Latin names are
    // shortened further so the copy can be written at all.
    QString name = compose();
    while (name.toUtf8().size() > 255 && !base.isEmpty()) {
        base = dropLastCharacter(base);
        name = compose();
    }
    return name;
}

Result<QString> ItemContents::prepareTemporaryCopy(const VaultObject& item)
{
    const quint64 generation = m_names.cacheGeneration();
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    const QString tmp = QDir(*directory).filePath(QStringLiteral("tmp"));
    if (auto made = FileUtil::makePrivatePath(tmp); !made)
        return made.error();
    (void)HiddenFlag::set(tmp, true);
    for (const char* marker : { ".metadata_never_index", ".trackerignore" }) {
        const QString path = QDir(tmp).filePath(QLatin1StringView(marker));
        if (!QFileInfo::exists(path)) {
            // Owner-only like everything in the vault; never written through a link.
            QFile file(path);
            (void)file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    const QString path = QDir(tmp).filePath(temporaryCopyName(m_names.displayName(item)));
    {
        auto writer = AtomicFileWriter::create(path, 0600);
        if (!writer)
            return writer.error();
        auto opened = openSealedFile(
            payload->file, [&](const char* data, qsizetype size) { return writer->write(data, size); }, *payload->key,
            Error(FileManagerError::fileNotFound));
        if (!opened)
            return opened.error();
        if (auto committed = writer->commit(0600); !committed)
            return committed.error();
    }
    (void)HiddenFlag::set(path, true);
    {
        QMutexLocker exportsLocker(&m_exportsLock);
        const bool recorded = m_names.whileCurrent(generation, [&] {
            if (!m_vault.isUnlocked())
                return false;
            m_temporaryExports.append(path);
            return true;
        });
        // The vault locked while the copy was written: its clean-up has already run.
        if (!recorded) {
            QFile::remove(path);
            return VaultError::locked;
        }
    }
    return path;
}

void ItemContents::discardTemporaryCopy(const QString& path)
{
    QMutexLocker locker(&m_exportsLock);
    // Only a copy of this process that is still there: a lock may have erased it already.
    if (!m_temporaryExports.removeOne(path))
        return;
    (void)HiddenFlag::set(path, false);
    QFile::remove(path);
}

QStringList ItemContents::temporaryExports() const
{
    QMutexLocker locker(&m_exportsLock);
    return m_temporaryExports;
}

void ItemContents::cleanupTemporaryExports()
{
    QMutexLocker locker(&m_exportsLock);
    for (const QString& path : std::as_const(m_temporaryExports))
        QFile::remove(path);
    m_temporaryExports.clear();
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    const QString path = QDir(*directory).filePath(QStringLiteral("tmp"));
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return;
    // Emptying a folder reached through a link would empty the folder it leads to; a link
    // or a file in this place loses only its name.
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlink(native.constData());
        return;
    }
    QDir tmp(path);
    if (tmp.removeRecursively()) {
        // The vault folder's list of hidden names loses "tmp" too, and goes with its last name.
        (void)HiddenFlag::set(path, false);
        return;
    }
    const auto entries = tmp.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool ItemContents::removeLeftoverTemporaryCopies()
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(QDir(*directory).filePath(QStringLiteral("tmp"))).constData(), &info) != 0)
        return false; // nothing left over: the vault's lock is not even asked for
    // Every process that could be using the copies has the vault's database open, and with
    // it the folder's lock, shared. Held exclusively here only for the erase, so nobody
    // opens the vault (and makes a copy) meanwhile. Without locks on this file system
    // nothing tells, and nothing is erased. This process's own hold would count as another.
    m_db.close();
    FolderLock alone;
    if (alone.tryLock(*directory, FolderLock::Mode::exclusive) != FolderLock::Outcome::held)
        return false;
    cleanupTemporaryExports();
    return true;
}

} // namespace Quillbox
