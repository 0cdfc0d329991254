/*
 * Tests of FileManagerService's import path against a real store fixture: single files, batches,
 * folder trees and large files are imported, then checked through the report, the progress signal,
 * the vault listing, the payload files on disk and the decrypted contents. Each test builds
 * originals with makeFile in m_files and calls importFilesNow (synchronous) or importFiles (a
 * future, awaited with the fixture's await). Each test also checks what happens to the original:
 * it is overwritten, then unlinked. When it cannot safely be destroyed, the import still counts
 * and the report carries a warning. Several tests inject changes mid-import, through the progress
 * signal or the beforeOverwritingOriginal hook, to check that removal is tied to the file and
 * folder that were actually read.
 */
#include "StoreFixture.h"

#include <QDirIterator>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

// Fixture for all tests below; adds only a view of the objects folder on top of StoreTest's vault,
// database and service.
class ImportTest : public StoreTest {
protected:
    // Every file in the objects folder, temporary ones included.
    QStringList objectFiles() const
    {
        // QDir::Hidden makes dot-named temporaries count too, so a leftover partial payload makes
        // the size checks fail rather than hiding.
        return QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden);
    }
};

// Deterministic filler where each byte is seed plus 31 times its index, truncated to char; a
// different seed gives different contents of the same length, so tests can tell originals apart
// and spot overwritten regions.
QByteArray bytes(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 31);
    return data;
}

} // namespace

// A folder in the middle of a batch must fail alone: the files before and after it are still
// imported and their originals removed.
TEST_F(ImportTest, BatchCarriesOnPastABadFileAndReportsIt)
{
    const QString first = makeFile(QStringLiteral("one.txt"), "first");
    const QString folderPath = QDir(m_files.path()).filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkdir(folderPath));
    const QString third = makeFile(QStringLiteral("three.txt"), "third!");

    std::vector<double> progress;
    // The receiver context is the service itself, so the lambda runs on the service's thread;
    // every emitted value is recorded, including the final reset.
    QObject::connect(m_service.get(), &FileManagerService::importProgressChanged, m_service.get(),
                     [&] { progress.push_back(m_service->importProgress()); });
    const ImportReport report = m_service->importFilesNow({ first, folderPath, third }, std::nullopt);

    EXPECT_EQ(report.imported, 2);
    EXPECT_EQ(report.failures, QStringList { QStringLiteral("a folder: Could not read “a folder”.") });
    EXPECT_TRUE(report.warnings.isEmpty());
    // After each file exactly 1/3, 2/3, 1, then back to 0.
    std::vector<double> boundaries;
    for (double p : progress) {
        // Exact double comparison: the test requires the service to emit exactly these fractions
        // after the first, second and third of three paths, the failed folder included.
        if (p == 1.0 / 3 || p == 2.0 / 3 || p == 1.0)
            boundaries.push_back(p);
    }
    EXPECT_EQ(boundaries, (std::vector<double> { 1.0 / 3, 2.0 / 3, 1.0 }));
    // The last value is the reset to 0, so only the values before it must be non-decreasing.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(progress.back(), 0.0);
    EXPECT_FALSE(m_service->isImporting());

    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(third));
    // The failed folder is left where it was.
    EXPECT_TRUE(QFileInfo(folderPath).isDir());
    // The listing was reloaded with the new items.
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("one.txt"), QStringLiteral("three.txt") }));
    for (const VaultObject& item : m_service->items()) {
        // Each payload on disk is exactly 28 bytes longer than the stored plaintext size.
        EXPECT_EQ(QFileInfo(payloadPath(item)).size(), item.size + 28);
        // Sizes tell the two items apart: "first" is 5 bytes, "third!" is 6.
        EXPECT_EQ(*m_service->decryptContents(item), item.size == 5 ? QByteArray("first") : QByteArray("third!"));
    }
}

TEST_F(ImportTest, EmptyBatchChangesNothing)
{
    // An empty batch must not even toggle the importing state, so the emission counter must stay
    // at zero.
    const auto importing = countEmissions(&FileManagerService::isImportingChanged);
    const ImportReport report = m_service->importFilesNow({}, std::nullopt);
    EXPECT_EQ(report.imported, 0);
    EXPECT_TRUE(report.failures.isEmpty());
    // The asynchronous entry point returns an already-finished future for an empty batch, so no
    // await is needed.
    auto future = m_service->importFiles({}, std::nullopt);
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().imported, 0);
    EXPECT_EQ(*importing, 0);
}

TEST_F(ImportTest, PayloadIsPlaintextPlus28AndSameNamesGetSeparatePayloads)
{
    const VaultObject empty = importBytes(QStringLiteral("empty"), QByteArray());
    EXPECT_EQ(empty.size, 0);
    // Even an empty plaintext gives a 28-byte payload: the fixed overhead holds at size zero.
    EXPECT_EQ(QFileInfo(payloadPath(empty)).size(), 28);
    EXPECT_EQ(*m_service->decryptContents(empty), QByteArray());

    const VaultObject first = importBytes(QStringLiteral("same.txt"), "one");
    const VaultObject second = importBytes(QStringLiteral("same.txt"), "two");
    // Two imports under the same display name get distinct object IDs, so neither payload replaces
    // the other.
    EXPECT_NE(first.objectID, second.objectID);
    EXPECT_EQ(QFileInfo(payloadPath(second)).size(), 3 + 28);
    // Only finished payloads in the objects folder: no temporary files left behind.
    EXPECT_EQ(objectFiles().size(), 3);
}

// The original is overwritten through its inode (seen here through a descriptor opened
// before the import) before it is unlinked: the first 64 MiB at most, the rest left as it was.
TEST_F(ImportTest, OriginalIsOverwrittenUpTo64MiBBeforeRemoval)
{
    // size is the original's length; overwritten is how many leading bytes must differ after the
    // import.
    struct Case {
        qsizetype size;
        qsizetype overwritten;
    };
    const qsizetype limit = FileManagerService::kOverwriteLimit;
    // Two cases: 10 bytes, overwritten whole; and the limit plus 1 MiB, where only the first limit
    // bytes change and the final MiB must still match.
    for (const Case c : { Case { 10, 10 }, Case { limit + (qsizetype(1) << 20), limit } }) {
        SCOPED_TRACE(c.size);
        const QByteArray original = bytes(c.size, 'a');
        const QString path = makeFile(QStringLiteral("big.bin"), original);
        QFile held(path);
        // This descriptor stays open across the unlink, so reads from it still reach the old inode
        // and show what the import wrote there.
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));

        auto imported = m_service->importFile(path, std::nullopt);
        ASSERT_TRUE(imported.ok());
        EXPECT_FALSE(imported->removalWarning.has_value());
        EXPECT_FALSE(QFile::exists(path));
        const QByteArray after = held.readAll();
        ASSERT_EQ(after.size(), c.size);
        // Random bytes: a 1 MiB window matching the original would be a miracle.
        const qsizetype window = std::min<qsizetype>(c.overwritten, qsizetype(1) << 20);
        EXPECT_NE(after.left(window), original.left(window));
        EXPECT_NE(after.mid(c.overwritten - window, window), original.mid(c.overwritten - window, window));
        // Everything from the overwrite limit on must be byte-for-byte the original; for the
        // 10-byte case this compares two empty arrays.
        EXPECT_EQ(after.mid(c.overwritten), original.mid(c.overwritten));
        // The vault copy is the data read before the overwrite, so it still decrypts to the
        // original.
        EXPECT_EQ(*m_service->decryptContents(imported->object), original);
    }
}

// Overwriting a file with other hard links would destroy its data under every name (a
// backup tree made with `cp -al`): then only the imported name goes, and the report says so.
TEST_F(ImportTest, HardLinkedOriginalsLoseOnlyTheirNameNeverTheirData)
{
    // One link is the plain case; with two or three names the data must survive under the extra
    // names.
    for (const int links : { 1, 2, 3 }) {
        SCOPED_TRACE(links);
        // The seed varies with the link count, so each pass writes different bytes.
        const QByteArray original = bytes(4096, char('0' + links));
        const QString path = makeFile(QStringLiteral("linked.bin"), original);
        QStringList others;
        for (int i = 1; i < links; ++i) {
            // Extra names sit next to the original as big.bin.link1, .link2 and so on.
            others.append(path + QStringLiteral(".link%1").arg(i));
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(others.last()).constData()), 0);
        }
        QFile held(path);
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));

        auto imported = m_service->importFile(path, std::nullopt);
        ASSERT_TRUE(imported.ok());
        EXPECT_FALSE(QFile::exists(path));
        // Whatever happens to the original, the sealed copy must hold the full original data.
        EXPECT_EQ(*m_service->decryptContents(imported->object), original);
        if (links == 1) {
            EXPECT_FALSE(imported->removalWarning.has_value());
            EXPECT_NE(held.readAll(), original) << "a file with one name is overwritten";
        } else {
            ASSERT_TRUE(imported->removalWarning.has_value());
            EXPECT_TRUE(imported->removalWarning->contains(QStringLiteral("hard links"))) << qPrintable(*imported->removalWarning);
            // The descriptor opened before the import still sees unchanged bytes, so the shared
            // inode was not overwritten.
            EXPECT_EQ(held.readAll(), original);
            for (const QString& other : others) {
                EXPECT_EQ(*FileUtil::readAll(other), original);
                // Extra names are removed here so the next pass starts with a single link count
                // again.
                QFile::remove(other);
            }
        }
    }
}

TEST_F(ImportTest, UnremovableOriginalIsImportedWithAWarning)
{
    // The original lives in its own subfolder, so that folder's permissions or flags can block
    // unlinking it.
    const QString sub = QDir(m_files.path()).filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkdir(sub));
    const QString path = sub + QStringLiteral("/keep.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("contents");
    }
    // A read-only folder does not stop root; the immutable attribute does.
    const int dirFd = ::open(QFile::encodeName(sub).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    int flags = 0;
    bool immutable = false;
    if (::geteuid() == 0) {
        // Comma expression: the immutable bit is added to the fetched flags and written back;
        // immutable is true only if both ioctl calls succeed.
        immutable = ::ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(dirFd, FS_IOC_SETFLAGS, &flags) == 0);
    } else {
        // Without the owner write bit, a non-root user cannot unlink entries in the folder.
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        immutable = true;
    }
    // Filesystems without support for the immutable flag make the root path fail, and the test
    // cannot check anything there.
    if (!immutable) {
        ::close(dirFd);
        GTEST_SKIP() << "cannot make a folder read-only here";
    }

    const ImportReport report = m_service->importFilesNow({ path }, std::nullopt);

    // Restoring the folder happens before any assertion, so a failing ASSERT cannot leave a folder
    // the fixture is unable to delete.
    if (::geteuid() == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(dirFd, FS_IOC_SETFLAGS, &flags);
    } else {
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ::close(dirFd);

    EXPECT_EQ(report.imported, 1);
    EXPECT_TRUE(report.failures.isEmpty());
    ASSERT_EQ(report.warnings.size(), 1);
    const QString warning = report.warnings.first();
    // The warning has a fixed frame around an error text; the start and end are checked separately
    // because the middle depends on the platform.
    EXPECT_TRUE(warning.startsWith(QStringLiteral("keep.txt: The encrypted copy is in the vault, but the original could not be removed (")))
        << qPrintable(warning);
    EXPECT_TRUE(warning.endsWith(QStringLiteral("). Remove it manually."))) << qPrintable(warning);
    // Unlink in a folder without write permission reports Permission denied, while an immutable
    // folder reports Operation not permitted, so either is accepted.
    EXPECT_TRUE(warning.contains(QStringLiteral("keep.txt: Permission denied")) || warning.contains(QStringLiteral("Operation not permitted")))
        << qPrintable(warning);
    // The import counted, yet the original is still there.
    EXPECT_TRUE(QFile::exists(path));
}

// Whatever stops an import before the row is committed leaves the original untouched and
// no payload behind.
TEST_F(ImportTest, FailedImportsKeepTheOriginalAndLeaveNothingInTheVault)
{
    struct Case {
        const char* what;
        // arrange breaks the store before the import; undo restores it before the checks, so the
        // next case starts from a working vault.
        std::function<void()> arrange;
        QString expected;
        std::function<void()> undo;
    };
    // One case fails before any write (vault locked); the other fails at the database insert,
    // after the payload could already have been written.
    const Case cases[] = {
        { "locked", [&] { m_vault->lock(); }, QStringLiteral("The vault is locked. Unlock it and try again."),
          [&] { ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok()); } },
        { "insert refused",
          [&] { execSql("CREATE TRIGGER refuse BEFORE INSERT ON objects BEGIN SELECT RAISE(ABORT, 'no'); END;"); },
          QStringLiteral("Failed to execute statement"), [&] { execSql("DROP TRIGGER refuse;"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = makeFile(QStringLiteral("precious.txt"), "keep me");
        c.arrange();
        // The same path twice: each entry must fail separately, and the first failure must not
        // consume the original.
        const ImportReport report = m_service->importFilesNow({ path, path }, std::nullopt);
        c.undo();
        EXPECT_EQ(report.imported, 0);
        // Two identical failure lines, one per path entry, each prefixed with the file name.
        EXPECT_EQ(report.failures, QStringList(2, QStringLiteral("precious.txt: ") + c.expected));
        EXPECT_EQ(*FileUtil::readAll(path), QByteArray("keep me"));
        // No payload may survive a failed commit, temporary or final.
        EXPECT_TRUE(objectFiles().isEmpty()) << qPrintable(objectFiles().join(u' '));
        EXPECT_TRUE(m_db->fetchAll(true)->empty());
    }
    // A path that does not exist fails with the same read message as a folder.
    const ImportReport missing = m_service->importFilesNow({ QDir(m_files.path()).filePath(QStringLiteral("gone.txt")) }, std::nullopt);
    EXPECT_EQ(missing.failures, QStringList { QStringLiteral("gone.txt: Could not read “gone.txt”.") });
}

// A multi-gigabyte import must move the progress bar: values arrive on the owner thread
// from inside the file, the UI thread stays free, and a second batch is refused meanwhile.
TEST_F(ImportTest, BackgroundImportReportsProgressWithinALargeFile)
{
    // Six cipher chunks in the first file, so progress has room to report several values before
    // that file ends.
    const QString big = makeFile(QStringLiteral("large.bin"), bytes(StreamCipher::kChunkSize * 6, 'z'));
    const QString small = makeFile(QStringLiteral("small.bin"), "s");
    std::vector<double> progress;
    std::vector<bool> onOwnerThread;
    QObject::connect(m_service.get(), &FileManagerService::importProgressChanged, m_service.get(), [&] {
        progress.push_back(m_service->importProgress());
        onOwnerThread.push_back(QThread::currentThread() == m_service->thread());
    });
    auto future = m_service->importFiles({ big, small }, std::nullopt);
    // The flag is already set when importFiles returns, before any work has been awaited.
    EXPECT_TRUE(m_service->isImporting());
    auto refused = m_service->importFiles({ small }, std::nullopt);
    // A second batch started while one is running is refused with a canceled future rather than
    // queued.
    EXPECT_TRUE(refused.isCanceled());

    const ImportReport report = await(future);
    EXPECT_EQ(report.imported, 2);
    EXPECT_FALSE(m_service->isImporting());
    EXPECT_EQ(m_service->importProgress(), 0.0);
    // Progress is computed off the owner thread, yet every emission must arrive on the service's
    // own thread.
    EXPECT_TRUE(std::all_of(onOwnerThread.begin(), onOwnerThread.end(), [](bool b) { return b; }));
    // With two files, the first one ends at 0.5; at least three values strictly below that show
    // updates from inside the large file.
    const auto within = std::count_if(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 0.5; });
    EXPECT_GE(within, 3);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0.5), progress.end());
    EXPECT_EQ(m_service->items().size(), 2);
}

// A folder of many small files, as the window and the command-line tool import it: the
// files are committed in several batches, some while the next is being sealed. Every file
// arrives whole under its own name, every original goes, a bad entry in the middle is
// reported without stopping the rest, and progress only moves forward.
TEST_F(ImportTest, ManySmallFilesArriveWholeAcrossSeveralBatches)
{
    constexpr int kFiles = 1100; // more than two full batches
    QStringList paths;
    QHash<QString, QByteArray> contents;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("photo-%1.jpg").arg(i);
        // Sizes cycle from 16 to 715 bytes, for example file 750 gets 16 + 50 = 66 bytes; the seed
        // is the index, so neighbouring files differ.
        contents.insert(name, bytes(16 + i % 700, static_cast<char>(i)));
        paths.append(makeFile(name, contents.value(name)));
    }
    const QString folderPath = QDir(m_files.path()).filePath(QStringLiteral("not a file"));
    ASSERT_TRUE(QDir().mkdir(folderPath));
    // Index 600 puts the folder past the first 512 or so files, inside a later batch, so a failure
    // there must not stop the rest.
    paths.insert(600, folderPath);
    std::vector<double> progress;
    QObject::connect(m_service.get(), &FileManagerService::importProgressChanged, m_service.get(),
                     [&] { progress.push_back(m_service->importProgress()); });

    // Runs through the asynchronous path, the one the comment above names for folders of many
    // files.
    const ImportReport report = await(m_service->importFiles(paths, std::nullopt));

    EXPECT_EQ(report.imported, kFiles);
    EXPECT_EQ(report.failures, QStringList { QStringLiteral("not a file: Could not read “not a file”.") });
    EXPECT_TRUE(report.warnings.isEmpty()) << qPrintable(report.warnings.join(u'\n'));
    EXPECT_FALSE(report.stoppedByLock);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(progress.back(), 0.0);
    for (const QString& path : paths)
        EXPECT_EQ(QFileInfo::exists(path), path == folderPath) << qPrintable(path);
    // Exactly one payload per imported file: no partial or duplicate payload from the batching.
    EXPECT_EQ(objectFiles().size(), kFiles) << "one payload each, nothing partial";
    ASSERT_EQ(m_service->items().size(), kFiles);
    for (const VaultObject& item : m_service->items()) {
        const QString name = m_service->displayName(item);
        ASSERT_TRUE(contents.contains(name)) << qPrintable(name);
        // take removes each name as it is matched, so a name listed twice fails the contains check
        // on its second appearance.
        EXPECT_EQ(*m_service->decryptContents(item), contents.take(name)) << qPrintable(name);
    }
    EXPECT_TRUE(contents.isEmpty()) << "each name once";
}

// Another program acts on the original while its contents are being sealed. The vault
// keeps what was read; the original is destroyed only if it is still that very file,
// unchanged, so nothing the vault never saw is lost.
TEST_F(ImportTest, OriginalThatChangesDuringTheImportIsNeverDestroyed)
{
    // Two chunks plus five bytes gives the read several steps, so there is a progress value
    // strictly between 0 and 1 to act on.
    const QByteArray original = bytes(StreamCipher::kChunkSize * 2 + 5, 'o');
    struct Case {
        const char* what;
        std::function<void(const QString&)> act;
        // reason is the error text that must appear inside the warning's parentheses.
        std::optional<QByteArray> leftAtPath; // absent: nothing at the path afterwards
        const char* reason;
    };
    const Case cases[] = {
        { "removed", [](const QString& path) { QFile::remove(path); }, std::nullopt, "No such file or directory" },
        { "replaced by a save",
          [this](const QString& path) {
              const QString saved = makeFile(QStringLiteral("saved.tmp"), "newer contents");
              // Renaming over the path puts a new file at the name, the way editors save, while
              // the file being read is a different one.
              ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()), 0);
          },
          QByteArray("newer contents"), "another file took the place of “big.bin” while it was being imported" },
        { "appended to",
          [](const QString& path) {
              QFile file(path);
              ASSERT_TRUE(file.open(QIODevice::Append));
              // Appending keeps the same file but changes its length and contents.
              file.write("more");
          },
          original + "more", "“big.bin” changed while it was being imported" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = makeFile(QStringLiteral("big.bin"), original);
        bool acted = false;
        // Acts once, at the first progress value strictly between 0 and 1, which falls while the
        // original is still being read.
        const auto connection = QObject::connect(m_service.get(), &FileManagerService::importProgressChanged, m_service.get(), [&] {
            const double progress = m_service->importProgress();
            if (!acted && progress > 0 && progress < 1) {
                acted = true;
                c.act(path);
            }
        });
        const ImportReport report = m_service->importFilesNow({ path }, std::nullopt);
        // The lambda captures acted, path and c, which are local to this iteration, so the
        // connection must end with it.
        QObject::disconnect(connection);
        // Without this check, a run with no intermediate progress would pass without ever
        // exercising the race.
        ASSERT_TRUE(acted);

        EXPECT_EQ(report.imported, 1);
        ASSERT_EQ(report.warnings.size(), 1);
        EXPECT_TRUE(report.warnings.first().startsWith(
            QStringLiteral("big.bin: The encrypted copy is in the vault, but the original could not be removed (")))
            << qPrintable(report.warnings.first());
        EXPECT_TRUE(report.warnings.first().contains(QString::fromUtf8(c.reason))) << qPrintable(report.warnings.first());
        // Whatever another program left at the path stays there; after a plain removal nothing is
        // there.
        if (c.leftAtPath)
            EXPECT_EQ(*FileUtil::readAll(path), *c.leftAtPath);
        else
            EXPECT_FALSE(QFile::exists(path));

        auto rows = m_db->fetchAll(true);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        // All that was there when reading began (an append may or may not have been seen).
        const QByteArray sealed = *m_service->decryptContents(rows->front());
        // The sealed copy holds at least the bytes present when reading began; an appended tail
        // may or may not be included.
        EXPECT_GE(sealed.size(), original.size());
        EXPECT_TRUE((original + "more").startsWith(sealed));
        // Deleting the row keeps the single-row check valid in the next case.
        ASSERT_TRUE(m_service->deletePermanently(rows->front()).ok());
        QFile::remove(path);
    }
}

// A home behind a link (a data disk, /home kept under /var): the vault and the original's
// folder are both reached through it. Import, listing and opening work, and the original
// goes from its real folder.
TEST_F(ImportTest, WorksThroughALinkedHome)
{
    const QString linkedHome = m_files.path() + QStringLiteral("/home");
    // m_files/home becomes a symlink to the real home, the way a home on another disk is reached.
    ASSERT_TRUE(QFile::link(m_home.path(), linkedHome));
    ASSERT_TRUE(QDir().mkpath(m_files.path() + QStringLiteral("/disk/Documents")));
    // The original's folder is also reached through a link: m_files/user points to m_files/disk.
    ASSERT_TRUE(QFile::link(m_files.path() + QStringLiteral("/disk"), m_files.path() + QStringLiteral("/user")));
    const QString original = m_files.path() + QStringLiteral("/user/Documents/letter.txt");
    ASSERT_TRUE(FileUtil::writeAtomically(original, "dear vault").ok());

    // The service holds the old vault and database, so it goes first, then the database is closed
    // before a new vault is built over it.
    m_service.reset();
    m_db->close();
    // The new vault gets the linked path as its home, so every vault path starts with a symlink.
    m_vault = std::make_unique<VaultManager>([linkedHome]() -> std::optional<QString> { return linkedHome; }, *m_db);
    // The vault folder resolves to the canonical Quillbox folder under the real home.
    EXPECT_EQ(vaultDir(), QFileInfo(m_home.path() + QStringLiteral("/Quillbox")).canonicalFilePath());
    ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
    m_service = std::make_unique<FileManagerService>(*m_vault, *m_db, std::make_unique<FakeFileOpener>(m_opened));

    const ImportReport report = m_service->importFilesNow({ original }, std::nullopt);
    EXPECT_EQ(report.imported, 1);
    EXPECT_TRUE(report.failures.isEmpty()) << qPrintable(report.failures.join(u'\n'));
    EXPECT_TRUE(report.warnings.isEmpty()) << qPrintable(report.warnings.join(u'\n'));
    // The original is gone from its real folder, while the link used to reach it remains a link.
    EXPECT_FALSE(QFileInfo::exists(m_files.path() + QStringLiteral("/disk/Documents/letter.txt")));
    EXPECT_TRUE(QFileInfo(m_files.path() + QStringLiteral("/user")).isSymLink());
    ASSERT_EQ(names(m_service->items()), QStringList { QStringLiteral("letter.txt") });
    // Opening works through the linked vault path: the fake opener records one path whose contents
    // decrypt to the original.
    ASSERT_TRUE(m_service->openFile(m_service->items().first()).ok());
    ASSERT_EQ(m_opened->size(), 1);
    EXPECT_EQ(*FileUtil::readAll(m_opened->first()), QByteArray("dear vault"));
}

// Another account owns a folder on the original's path and moves things around between the
// checks and the removal, hoping to make the import delete a same-named file of the user's
// elsewhere. The removal happens only in the folder that was checked and only while the
// name there still leads to the sealed file; anything else stays, and the warning says why.
TEST_F(ImportTest, OriginalIsRemovedOnlyFromTheFolderItWasFoundIn)
{
    const QByteArray original = bytes(4096, 'r');
    const QString root = m_files.path();
    const QString shared = root + QStringLiteral("/shared");
    const QString documents = root + QStringLiteral("/Documents");
    // The user's own file with the same name, in another folder; every case checks that it is
    // never touched.
    const QString victim = documents + QStringLiteral("/report.txt");
    const QString path = shared + QStringLiteral("/report.txt");
    const auto rename = [](const QString& from, const QString& to) {
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;     // before the import
        // atFirstWrite runs inside the hook, so changes land after all pre-import checks and just
        // before the overwrite.
        std::function<void()> atFirstWrite; // just before the original's first byte is overwritten
        QString expectedWarning;            // inside the parentheses; empty: removed without a warning
        QString movedOriginal;              // where the original is afterwards (empty: nowhere)
    };
    // Each case replaces either the folder or the file with something else, and checks where the
    // original ends up.
    const Case cases[] = {
        { "folder moved away, a link to Documents in its place", {},
          [&] {
              rename(shared, shared + QStringLiteral(".moved"));
              ASSERT_TRUE(QFile::link(documents, shared));
          },
          QString(), QString() },
        { "folder emptied and removed, a link to Documents in its place", {},
          [&] {
              // Here the original leaves the folder and the folder itself is removed; the check
              // must catch that the name now leads into Documents.
              rename(path, root + QStringLiteral("/taken.txt"));
              ASSERT_TRUE(QDir().rmdir(shared));
              ASSERT_TRUE(QFile::link(documents, shared));
          },
          QStringLiteral("the folder of “report.txt” was moved or replaced while it was being imported"),
          root + QStringLiteral("/taken.txt") },
        { "original swapped for a link to the user's file", {},
          [&] {
              rename(path, root + QStringLiteral("/taken.txt"));
              ASSERT_TRUE(QFile::link(victim, path));
          },
          QStringLiteral("“report.txt” is a symbolic link, so it was left in place"), root + QStringLiteral("/taken.txt") },
        { "original swapped for another file", {},
          [&] {
              rename(path, root + QStringLiteral("/taken.txt"));
              QFile other(path);
              ASSERT_TRUE(other.open(QIODevice::WriteOnly));
              other.write("someone else's");
          },
          QStringLiteral("another file took the place of “report.txt” while it was being imported"),
          root + QStringLiteral("/taken.txt") },
        { "the name was a link from the start",
          [&] {
              rename(path, root + QStringLiteral("/taken.txt"));
              ASSERT_TRUE(QFile::link(root + QStringLiteral("/taken.txt"), path));
          },
          {}, QStringLiteral("“report.txt” is a symbolic link, so it was left in place"), root + QStringLiteral("/taken.txt") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_TRUE(QDir().mkpath(documents));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(original);
            QFile mine(victim);
            ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
            mine.write("the user's own report");
        }
        if (c.arrange)
            c.arrange();
        int hooked = 0;
        FileManagerService::Hooks hooks;
        // The hook must report the path that was handed to the import.
        hooks.beforeOverwritingOriginal = [&](const QString& overwritten) {
            EXPECT_EQ(overwritten, path);
            // hooked counts every call, while the case action runs only on the first one.
            if (hooked++ == 0 && c.atFirstWrite)
                c.atFirstWrite();
        };
        // A separate service built with the hooks, over the same vault and database as m_service.
        FileManagerService service(*m_vault, *m_db, std::make_unique<FakeFileOpener>(m_opened), hooks);

        const ImportReport report = service.importFilesNow({ path }, std::nullopt);

        // The hook fires once in every case except the one arranged beforehand, where the link is
        // seen before any write.
        EXPECT_EQ(hooked, c.arrange ? 0 : 1);
        EXPECT_EQ(report.imported, 1);
        EXPECT_TRUE(report.failures.isEmpty()) << qPrintable(report.failures.join(u'\n'));
        const auto mine = FileUtil::readAll(victim);
        EXPECT_TRUE(mine.ok() && *mine == QByteArray("the user's own report")) << "nothing outside was touched";
        if (c.expectedWarning.isEmpty()) {
            EXPECT_TRUE(report.warnings.isEmpty()) << qPrintable(report.warnings.join(u'\n'));
        } else {
            EXPECT_EQ(report.warnings, QStringList { QStringLiteral("report.txt: The encrypted copy is in the vault, but the original could not be removed (")
                                                     + c.expectedWarning + QStringLiteral("). Remove it manually.") });
        }
        if (c.movedOriginal.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral(".moved/report.txt"))) << "the original went from where it was";
        else
            EXPECT_TRUE(QFileInfo(c.movedOriginal).isFile()) << "kept where it was put";
        auto rows = m_db->fetchAll(true);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        // In every case the sealed copy is the full original, whatever happened to the file
        // afterwards.
        EXPECT_EQ(*service.decryptContents(rows->front()), original);

        // Deleting through the fixture service works because both services share the database.
        ASSERT_TRUE(m_service->deletePermanently(rows->front()).ok());
        // Links are removed as links first, so the recursive removals below only meet real
        // folders.
        for (const QString& link : { shared, path })
            if (QFileInfo(link).isSymLink())
                QFile::remove(link);
        for (const QString& folder : { shared, shared + QStringLiteral(".moved"), documents })
            QDir(folder).removeRecursively();
        QFile::remove(root + QStringLiteral("/taken.txt"));
    }
}

// A dropped folder arrives as vault folders with its files inside, in the same report as
// loose files; the originals go, links inside are reported and left, and a folder that
// still holds something afterwards stays.
TEST_F(ImportTest, FolderTreesComeInWholeAndLooseFilesBesideThem)
{
    const QString loose = makeFile(QStringLiteral("loose.txt"), "loose");
    const QString root = QDir(m_files.path()).filePath(QStringLiteral("Photos"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/2024/Summer")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Empty")));
    makeFile(QStringLiteral("Photos/top.jpg"), "top");
    // A 3000-byte file two levels down checks that nested content arrives whole.
    makeFile(QStringLiteral("Photos/2024/Summer/beach.jpg"), bytes(3000, 'b'));
    const QString outside = makeFile(QStringLiteral("outside.txt"), "not in the tree");
    // A symlink inside the tree points to a file outside it.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/2024/link.txt")));

    // Loose files and a folder go into one batch, with true passed as the third argument.
    const ImportReport report = await(m_service->importFiles({ root, loose }, std::nullopt, true));
    // Three files come in: top.jpg, beach.jpg and loose.txt; the link is the only failure and the
    // empty folder is not a file.
    EXPECT_EQ(report.imported, 3);
    EXPECT_EQ(report.failures, QStringList { QStringLiteral("link.txt: Could not read “link.txt”.") });
    EXPECT_TRUE(report.warnings.isEmpty());

    // The tree as vault folders.
    m_service->load(Listing::folder());
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("Photos"), QStringLiteral("loose.txt") }));
    // Listings are sorted by name, so Photos comes before loose.txt at index 0.
    const VaultObject photos = m_service->items().at(0);
    m_service->load(Listing::folder(photos.id));
    // The empty source folder still becomes a vault folder.
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("2024"), QStringLiteral("Empty"), QStringLiteral("top.jpg") }));
    const VaultObject year = m_service->items().at(0);
    m_service->load(Listing::folder(year.id));
    ASSERT_EQ(names(m_service->items()), QStringList { QStringLiteral("Summer") });
    // Opens Summer, the only entry in 2024.
    m_service->load(Listing::folder(m_service->items().at(0).id));
    ASSERT_EQ(names(m_service->items()), QStringList { QStringLiteral("beach.jpg") });
    EXPECT_EQ(*m_service->decryptContents(m_service->items().at(0)), bytes(3000, 'b'));

    // Originals gone where everything came in; the folder holding the link stays with it,
    // and the link's target is untouched.
    EXPECT_FALSE(QFile::exists(loose));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/top.jpg")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/2024/Summer")));
    // Source folders left empty after their files went are removed too.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Empty")));
    // The link is left where it was; 2024 and Photos still exist because they still hold it.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/2024/link.txt")).isSymLink());
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not in the tree"));
    EXPECT_FALSE(m_service->isImporting());
}
