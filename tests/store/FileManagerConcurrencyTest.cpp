// Another program working on the same vault, and locks, while an import runs.
#include "StoreFixture.h"

#include <QDirIterator>

#include <sys/stat.h>
#include <utime.h>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

class ConcurrencyTest : public StoreTest {
protected:
    QStringList objectFiles() const { return QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden); }

    QString bigFile(const QString& name, qsizetype mebibytes = 12)
    {
        return makeFile(name, QByteArray(mebibytes << 20, 'q'));
    }

    void backdate(const QString& path, qint64 seconds)
    {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        struct utimbuf times { info.st_atime - seconds, info.st_mtime - seconds };
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
    }
};

} // namespace

// The target folder goes away (another program, through its own connection) while a file
// is being sealed into it: the file fails with a clear message, nothing is left in the
// vault and the original is untouched. Without the check the row would sit under a parent
// that no longer exists, unreachable, while its original is destroyed.
TEST_F(ConcurrencyTest, ImportIntoAFolderRemovedMeanwhileKeepsTheOriginal)
{
    struct Case {
        const char* what;
        const char* sql; // %1 is the folder's id
        QString expected;
    };
    const Case cases[] = {
        { "deleted", "DELETE FROM objects WHERE id = '%1';", QStringLiteral("The destination folder no longer exists or is in the Trash.") },
        { "trashed", "UPDATE objects SET is_in_trash = 1 WHERE id = '%1';",
          QStringLiteral("Items in the Trash cannot be changed. Restore the folder first.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VaultObject target = folder(QStringLiteral("Target"));
        const QString path = bigFile(QStringLiteral("big.bin"));
        const QByteArray sql = QString::fromLatin1(c.sql).arg(uuidText(target.id)).toLatin1();
        bool done = false;
        auto imported = m_service->importFile(path, target.id, [&](double) {
            if (!std::exchange(done, true))
                execSql(sql.constData());
        });
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error().message(), c.expected);
        EXPECT_EQ(QFileInfo(path).size(), qint64(12) << 20) << "the original is untouched";
        EXPECT_TRUE(objectFiles().isEmpty()) << qPrintable(objectFiles().join(u' '));
        auto rows = m_db->fetchAll(true);
        ASSERT_TRUE(rows.ok());
        for (const VaultObject& row : *rows)
            EXPECT_NE(row.type, VaultObjectType::file);
        QFile::remove(path);
        execSql("DELETE FROM objects;");
    }
}

// Folders and files never go under a folder that is in the Trash or gone; the check is
// made before any work, so nothing is sealed for nothing.
TEST_F(ConcurrencyTest, NothingIsCreatedUnderATrashedOrMissingFolder)
{
    const VaultObject trashed = folder(QStringLiteral("Old"));
    const VaultObject inside = folder(QStringLiteral("Inside"), trashed.id);
    ASSERT_TRUE(m_service->moveToTrash(trashed).ok());
    const VaultObject file = importBytes(QStringLiteral("a file"), "x");
    const QUuid missing = QUuid::createUuid();
    struct Case {
        const char* what;
        QUuid parent;
        QString expected;
    };
    const QString inTrash = QStringLiteral("Items in the Trash cannot be changed. Restore the folder first.");
    const QString gone = QStringLiteral("The destination folder no longer exists or is in the Trash.");
    const Case cases[] = {
        { "trashed folder", trashed.id, inTrash },
        { "folder inside a trashed one", inside.id, inTrash },
        { "missing folder", missing, gone },
        { "a file as parent", file.id, gone },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto created = m_service->createFolder(QStringLiteral("New"), c.parent);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().message(), c.expected);
        const QString path = makeFile(QStringLiteral("keep.txt"), "keep");
        const ImportReport report = m_service->importFilesNow({ path }, c.parent);
        EXPECT_EQ(report.imported, 0);
        EXPECT_EQ(report.failures, QStringList { QStringLiteral("keep.txt: ") + c.expected });
        EXPECT_EQ(*FileUtil::readAll(path), QByteArray("keep"));
    }
    EXPECT_EQ(objectFiles().size(), 1) << "only the one file's payload";
    EXPECT_EQ(m_db->fetchAll(true)->size(), 3u);
}

// A lock stops a batch at once: a file whose row is not written yet is abandoned with its
// original untouched; one already in the vault keeps its place; the rest is reported as
// not attempted.
TEST_F(ConcurrencyTest, LockStopsTheBatchAndReportsWhatWasLeftOut)
{
    struct Case {
        const char* what;
        double lockAt; // import progress at which the lock comes
        int imported;
        QStringList notAttempted;
    };
    const Case cases[] = {
        { "inside the first file", 0.05, 0, { QStringLiteral("two.bin"), QStringLiteral("three.bin") } },
        { "inside the second file", 0.4, 1, { QStringLiteral("three.bin") } },
        { "inside the last file", 0.7, 2, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList paths { bigFile(QStringLiteral("one.bin")), bigFile(QStringLiteral("two.bin")),
                                  bigFile(QStringLiteral("three.bin")) };
        QMetaObject::Connection locker = QObject::connect(m_service.get(), &FileManagerService::importProgressChanged, m_service.get(), [&] {
            if (m_service->importProgress() >= c.lockAt && m_vault->isUnlocked())
                m_vault->lock();
        });
        const ImportReport report = m_service->importFilesNow(paths, std::nullopt);
        QObject::disconnect(locker);

        EXPECT_TRUE(report.stoppedByLock);
        EXPECT_EQ(report.imported, c.imported);
        EXPECT_EQ(report.notAttempted, c.notAttempted);
        EXPECT_EQ(report.failures.size(), 3 - c.imported - c.notAttempted.size());
        for (qsizetype i = 0; i < paths.size(); ++i)
            EXPECT_EQ(QFile::exists(paths[i]), i >= c.imported) << qPrintable(paths[i]);
        EXPECT_EQ(objectFiles().size(), c.imported) << "no payload of an abandoned file stays";
        ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
        EXPECT_EQ(m_db->fetchAll(true)->size(), std::size_t(c.imported));
        for (const QString& path : paths)
            QFile::remove(path);
        execSql("DELETE FROM objects;");
        for (const QString& name : objectFiles())
            QFile::remove(QDir(objectsDir()).filePath(name));
    }
}

// Payloads that no row names (a crash between a row's delete and its payload's) are swept
// once they are old; nothing is swept when the rows cannot be read.
TEST_F(ConcurrencyTest, OrphanedPayloadsAreSweptOnlyWhenSafe)
{
    const VaultObject kept = importBytes(QStringLiteral("kept"), "kept");
    backdate(payloadPath(kept), 7200);
    const QString oldOrphan = QDir(objectsDir()).filePath(uuidText(QUuid::createUuid()));
    const QString newOrphan = QDir(objectsDir()).filePath(uuidText(QUuid::createUuid()));
    const QString foreign = QDir(objectsDir()).filePath(QStringLiteral("notes.txt"));
    for (const QString& path : { oldOrphan, newOrphan, foreign }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    backdate(oldOrphan, 7200);
    backdate(foreign, 7200);

    execSql("ALTER TABLE objects RENAME TO hidden;");
    EXPECT_EQ(m_service->removeOrphanedPayloads(3600), 0) << "an unreadable listing is not an empty vault";
    execSql("ALTER TABLE hidden RENAME TO objects;");
    EXPECT_TRUE(QFile::exists(oldOrphan));

    EXPECT_EQ(m_service->removeOrphanedPayloads(3600), 1);
    EXPECT_FALSE(QFile::exists(oldOrphan));
    EXPECT_TRUE(QFile::exists(newOrphan)) << "another program may be about to name it";
    EXPECT_TRUE(QFile::exists(foreign)) << "not a payload name";
    EXPECT_EQ(*m_service->decryptContents(kept), QByteArray("kept"));
}

// Only the owner may look inside the vault; an older, wider vault is tightened at start.
TEST_F(ConcurrencyTest, VaultIsPrivateToItsOwner)
{
    const VaultObject item = importBytes(QStringLiteral("item"), "x");
    (void)m_service->prepareTemporaryCopy(item);
    EXPECT_EQ(modeOf(vaultDir()), 0700u);
    EXPECT_EQ(modeOf(objectsDir()), 0700u);
    EXPECT_EQ(modeOf(vaultDir() + QStringLiteral("/tmp")), 0700u);
    for (const char* name : { "metadata.db", "vault.json", "salt.bin", "keycheck.bin" })
        EXPECT_EQ(modeOf(vaultDir() + QLatin1Char('/') + QLatin1StringView(name)), 0600u) << name;
    EXPECT_EQ(modeOf(payloadPath(item)), 0600u);

    for (const QString& path : { vaultDir(), objectsDir() })
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    for (const QString& path : { vaultDir() + QStringLiteral("/metadata.db"), payloadPath(item) })
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QString outside = m_files.filePath(QStringLiteral("outside"));
    QFile(outside).open(QIODevice::WriteOnly);
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(outside, objectsDir() + QStringLiteral("/link")));

    m_service.reset();
    m_vault = std::make_unique<VaultManager>([home = m_home.path()]() -> std::optional<QString> { return home; }, *m_db);
    EXPECT_EQ(modeOf(vaultDir()), 0700u);
    EXPECT_EQ(modeOf(objectsDir()), 0700u);
    EXPECT_EQ(modeOf(vaultDir() + QStringLiteral("/metadata.db")), 0600u);
    EXPECT_EQ(modeOf(payloadPath(item)), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u) << "links are never followed";
}
