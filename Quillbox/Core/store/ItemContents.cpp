#include "ItemContents.h"

#include "../common/FileUtil.h"
#include "../common/FolderLock.h"
#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../platform/FileOpener.h"
#include "../platform/HiddenFlag.h"
#include "../platform/RuntimeFolder.h"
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
#include <cerrno>
#include <cstdio>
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
    , m_memoryFolder(&RuntimeFolder::privateMemoryFolder)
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

namespace {

// Prefix of a copy's folder once its changes could not be saved: no clean-up erases it.
const QString kKeptPrefix = QStringLiteral("unsaved-");

// The indexer markers and the list of hidden names in the `tmp` folder.
bool isMarker(const QString& name)
{
    return name == QLatin1String(".metadata_never_index") || name == QLatin1String(".trackerignore")
        || name == QLatin1String(".hidden");
}

// Removes a folder of copies that lstat showed to be a real folder. What is inside is ours
// or the editor's (its own temporary files, never links made by another account: the
// folder is closed to everyone else), and a link inside loses only its name.
void removeCopyFolder(const QString& folder)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlink(native.constData());
        return;
    }
    QDir(folder).removeRecursively();
}

} // namespace

TemporaryCopy::TemporaryCopy() = default;
TemporaryCopy::~TemporaryCopy() = default;

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp { static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
                       static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                       static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec };
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp { static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
                       static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                       static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec };
}

void ItemContents::setMemoryFolder(MemoryFolder memoryFolder)
{
    QMutexLocker locker(&m_exportsLock);
    m_memoryFolder = std::move(memoryFolder);
}

bool ItemContents::copiesInMemory() const
{
    QMutexLocker locker(&m_exportsLock);
    return m_memoryFolder && !m_memoryFolder().isEmpty();
}

QStringList ItemContents::copiesRoots() const
{
    QStringList roots;
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return roots;
    roots.append(QDir(*directory).filePath(QStringLiteral("tmp")));
    if (auto memory = copiesRoot(false); memory && *memory != roots.first())
        roots.append(*memory);
    return roots;
}

Result<QString> ItemContents::copiesRoot(bool create) const
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    const QString memory = m_memoryFolder ? m_memoryFolder() : QString();
    if (!memory.isEmpty()) {
        // One folder per vault (a copy of a backup may run beside the live program), named
        // by the vault folder's identity rather than by its path.
        struct stat vaultInfo {};
        if (::stat(QFile::encodeName(*directory).constData(), &vaultInfo) != 0)
            return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("read"), *directory), errno);
        const QString root = QDir(memory).filePath(QStringLiteral("qeltvault-copies-%1-%2")
                                                       .arg(static_cast<quint64>(vaultInfo.st_dev))
                                                       .arg(static_cast<quint64>(vaultInfo.st_ino)));
        if (create) {
            if (auto made = FileUtil::makePrivatePath(root); !made)
                return made.error();
        }
        return root;
    }
    const QString tmp = QDir(*directory).filePath(QStringLiteral("tmp"));
    if (!create)
        return tmp;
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
    return tmp;
}

Result<QString> ItemContents::prepareTemporaryCopy(const VaultObject& item)
{
    auto copy = makeTemporaryCopy(item);
    if (!copy)
        return copy.error();
    return (*copy)->path;
}

Result<std::shared_ptr<TemporaryCopy>> ItemContents::makeTemporaryCopy(const VaultObject& item)
{
    const quint64 generation = m_names.cacheGeneration();
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    Result<QString> root = [&] {
        QMutexLocker locker(&m_exportsLock);
        return copiesRoot(true);
    }();
    if (!root)
        return root.error();
    // A folder of its own: two copies of one item never meet, and an editor that saves by
    // writing a new file beside the copy and renaming it over stays inside it.
    const QUuid id = QUuid::createUuid();
    const QString folder = QDir(*root).filePath(uuidText(id));
    if (auto made = FileUtil::makePrivatePath(folder); !made)
        return made.error();
    auto copy = std::make_shared<TemporaryCopy>();
    copy->folder = folder;
    copy->lock = std::make_unique<FolderLock>();
    (void)copy->lock->tryLock(folder, FolderLock::Mode::shared);
    const QString name = m_names.displayName(item);
    copy->path = QDir(folder).filePath(temporaryCopyName(name, id));
    copy->itemID = item.id;
    copy->parentID = item.parentID;
    copy->name = name;
    {
        auto writer = AtomicFileWriter::create(copy->path, 0600);
        if (!writer) {
            removeCopyFolder(folder);
            return writer.error();
        }
        auto opened = openSealedFile(
            payload->file, [&](const char* data, qsizetype size) { return writer->write(data, size); }, *payload->key,
            Error(FileManagerError::fileNotFound));
        Status committed = opened ? writer->commit(0600) : Status(opened.error());
        if (!committed) {
            writer->abort();
            removeCopyFolder(folder);
            return committed.error();
        }
    }
    (void)HiddenFlag::set(copy->path, true);
    // Taken last: what the vault holds is this file as it is now.
    copy->saved = FileStamp::of(copy->path).value_or(FileStamp {});
    {
        QMutexLocker exportsLocker(&m_exportsLock);
        const bool recorded = m_names.whileCurrent(generation, [&] {
            if (!m_vault.isUnlocked())
                return false;
            m_copies.push_back(copy);
            return true;
        });
        // The vault locked while the copy was written: its clean-up has already run.
        if (!recorded) {
            copy->lock.reset();
            removeCopyFolder(folder);
            return VaultError::locked;
        }
    }
    return copy;
}

void ItemContents::discardTemporaryCopy(const QString& path)
{
    QMutexLocker locker(&m_exportsLock);
    // Only a copy of this process that is still there: a lock may have erased it already.
    const auto found = std::find_if(m_copies.begin(), m_copies.end(), [&](const auto& copy) { return copy->path == path; });
    if (found == m_copies.end())
        return;
    const std::shared_ptr<TemporaryCopy> copy = *found;
    m_copies.erase(found);
    (void)HiddenFlag::set(path, false);
    copy->lock.reset();
    removeCopyFolder(copy->folder);
}

QStringList ItemContents::temporaryExports() const
{
    QMutexLocker locker(&m_exportsLock);
    QStringList paths;
    for (const auto& copy : m_copies) {
        if (!copy->kept)
            paths.append(copy->path);
    }
    return paths;
}

std::vector<std::shared_ptr<TemporaryCopy>> ItemContents::copies() const
{
    QMutexLocker locker(&m_exportsLock);
    return m_copies;
}

void ItemContents::keep(TemporaryCopy& copy)
{
    QMutexLocker locker(&m_exportsLock);
    if (copy.kept)
        return;
    const QFileInfo folder(copy.folder);
    const QString keptFolder = folder.dir().filePath(kKeptPrefix + folder.fileName());
    // Renamed within its place; where even that fails the copy keeps its name and this
    // process's lock, which spares it from every clean-up while the process runs.
    if (::rename(QFile::encodeName(copy.folder).constData(), QFile::encodeName(keptFolder).constData()) == 0) {
        copy.path = QDir(keptFolder).filePath(QFileInfo(copy.path).fileName());
        copy.folder = keptFolder;
    }
    copy.kept = true;
}

QStringList ItemContents::keptCopies() const
{
    QMutexLocker locker(&m_exportsLock);
    QStringList kept;
    for (const auto& copy : m_copies) {
        if (copy->kept && QFileInfo::exists(copy->path))
            kept.append(copy->path);
    }
    for (const QString& root : copiesRoots()) {
        const auto folders = QDir(root).entryInfoList({ kKeptPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                                      QDir::Name);
        for (const QFileInfo& folder : folders) {
            if (folder.isSymLink())
                continue;
            const auto files = QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo& file : files) {
                if (!file.isSymLink() && file.fileName() != QLatin1String(".hidden") && !kept.contains(file.absoluteFilePath()))
                    kept.append(file.absoluteFilePath());
            }
        }
    }
    return kept;
}

void ItemContents::removeKeptCopy(const QString& path)
{
    QMutexLocker locker(&m_exportsLock);
    const QString folder = QFileInfo(path).absolutePath();
    // Only a kept copy's own folder, in one of the copies places.
    if (!QFileInfo(folder).fileName().startsWith(kKeptPrefix) || !copiesRoots().contains(QFileInfo(folder).absolutePath()))
        return;
    const auto own = std::find_if(m_copies.begin(), m_copies.end(), [&](const auto& copy) { return copy->path == path; });
    if (own != m_copies.end())
        m_copies.erase(own);
    removeCopyFolder(folder);
}

void ItemContents::sweep(const QString& root, bool looseFilesToo)
{
    const QByteArray native = QFile::encodeName(root);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return;
    // Emptying a folder reached through a link would empty the folder it leads to; a link
    // or a file in this place loses only its name.
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlink(native.constData());
        return;
    }
    QDir folder(root);
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool leftSomething = false;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (isMarker(name))
            continue;
        const QString path = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink()) {
            if (name.startsWith(kKeptPrefix)) {
                leftSomething = true;
                continue;
            }
            // Held by a running process (the command-line tool's open, another of our
            // copies' programs): it stays. Nobody's: a crash's leftover.
            FolderLock probe;
            const auto outcome = probe.tryLock(path, FolderLock::Mode::exclusive);
            if (outcome == FolderLock::Outcome::busy || (outcome == FolderLock::Outcome::unsupported && !looseFilesToo)) {
                leftSomething = true;
                continue;
            }
            probe.release();
            removeCopyFolder(path);
            if (QFileInfo::exists(path))
                leftSomething = true;
        } else if (looseFilesToo) {
            QFile::remove(path);
        } else {
            leftSomething = true;
        }
    }
    if (leftSomething)
        return;
    if (folder.removeRecursively()) {
        // The vault folder's list of hidden names loses "tmp" too, and goes with its last name.
        (void)HiddenFlag::set(root, false);
    }
}

void ItemContents::cleanupTemporaryExports()
{
    QMutexLocker locker(&m_exportsLock);
    std::vector<std::shared_ptr<TemporaryCopy>> kept;
    for (const auto& copy : m_copies) {
        if (copy->kept) {
            kept.push_back(copy);
            continue;
        }
        copy->lock.reset();
        removeCopyFolder(copy->folder);
    }
    m_copies = std::move(kept);
    for (const QString& root : copiesRoots())
        sweep(root, true);
}

bool ItemContents::removeLeftoverTemporaryCopies()
{
    const QStringList roots = [&] {
        QMutexLocker locker(&m_exportsLock);
        return copiesRoots();
    }();
    const auto present = [&] {
        for (const QString& root : roots) {
            struct stat info {};
            if (::lstat(QFile::encodeName(root).constData(), &info) == 0)
                return true;
        }
        return false;
    };
    if (!present())
        return false; // nothing left over: the vault's lock is not even asked for
    // Copies in folders of their own say by their lock whether a process still has them:
    // what nobody holds goes now, whoever else has the vault open.
    {
        QMutexLocker locker(&m_exportsLock);
        for (const QString& root : roots)
            sweep(root, false);
    }
    if (!present())
        return true;
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return false;
    // Loose files of the older layout say nothing about their owner. Every process that
    // could be using them has the vault's database open, and with it the folder's lock,
    // shared. Held exclusively here only for the erase, so nobody opens the vault (and
    // makes a copy) meanwhile. Without locks on this file system nothing tells, and nothing
    // is erased. This process's own hold would count as another.
    m_db.close();
    FolderLock alone;
    if (alone.tryLock(*directory, FolderLock::Mode::exclusive) != FolderLock::Outcome::held)
        return false;
    // This process's own copies in use stay: their folders are held.
    QMutexLocker locker(&m_exportsLock);
    for (const QString& root : roots)
        sweep(root, true);
    return true;
}

} // namespace Quillbox
