#include "StoreFixture.h"

#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/platform/HiddenFlag.h"

#include <QRegularExpression>

#include <sys/stat.h>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

class ContentsTest : public StoreTest {
protected:
    void damageLastByte(const VaultObject& item)
    {
        QByteArray payload = *FileUtil::readAll(payloadPath(item));
        payload[payload.size() - 1] = static_cast<char>(payload.at(payload.size() - 1) ^ 0x01);
        ASSERT_TRUE(FileUtil::writeAtomically(payloadPath(item), payload).ok());
    }

    QString exportDir() const { return m_files.path() + QStringLiteral("/out"); }
};

QByteArray bytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 251);
    return data;
}

const QString kNotFound = QStringLiteral("The encrypted file data could not be found.");

} // namespace

TEST_F(ContentsTest, ExportStreamsAFileOfSeveralChunks)
{
    const QByteArray contents = bytes(StreamCipher::kChunkSize * 2 + 123);
    const VaultObject item = importBytes(QStringLiteral("movie.mkv"), contents);
    ASSERT_TRUE(QDir().mkpath(exportDir()));
    const QString destination = exportDir() + QStringLiteral("/movie.mkv");
    ASSERT_TRUE(m_service->exportFile(item, destination).ok());
    EXPECT_EQ(*FileUtil::readAll(destination), contents);
    EXPECT_EQ(QDir(exportDir()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("movie.mkv") });

    // The same through a worker, replacing the file.
    const Status again = await(m_service->exportFileAsync(item, destination));
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(*FileUtil::readAll(destination), contents);
}

// Nothing of an unauthenticated payload ever reaches the destination.
TEST_F(ContentsTest, DamagedOrMissingPayloadsWriteNothing)
{
    const QByteArray contents = bytes(StreamCipher::kChunkSize + 5);
    const VaultObject altered = importBytes(QStringLiteral("altered.bin"), contents);
    damageLastByte(altered);
    const VaultObject truncated = importBytes(QStringLiteral("truncated.bin"), contents);
    ASSERT_TRUE(FileUtil::writeAtomically(payloadPath(truncated), FileUtil::readAll(payloadPath(truncated))->left(20)).ok());
    const VaultObject missing = importBytes(QStringLiteral("missing.bin"), contents);
    ASSERT_TRUE(QFile::remove(payloadPath(missing)));
    const VaultObject folderItem = folder(QStringLiteral("Folder"));
    // A payload is never read through a link, even one to an intact payload of this vault.
    const VaultObject intact = importBytes(QStringLiteral("intact.bin"), contents);
    const VaultObject linked = importBytes(QStringLiteral("linked.bin"), contents);
    ASSERT_TRUE(QFile::remove(payloadPath(linked)));
    ASSERT_TRUE(QFile::link(payloadPath(intact), payloadPath(linked)));

    struct Case {
        VaultObject item;
        QString message;
    };
    const Case cases[] = {
        { altered, QStringLiteral("Decryption failed") },
        { truncated, QStringLiteral("Invalid encrypted data") },
        { missing, kNotFound },
        { folderItem, QStringLiteral("This item is a folder, not a file.") },
        { linked, kNotFound },
    };
    ASSERT_TRUE(QDir().mkpath(exportDir()));
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.message));
        EXPECT_EQ(m_service->exportFile(c.item, exportDir() + QStringLiteral("/x")).error().message(), c.message);
        EXPECT_EQ(m_service->decryptContents(c.item).error().message(), c.message);
        EXPECT_EQ(m_service->openFile(c.item).error().message(), c.message);
    }
    EXPECT_TRUE(QDir(exportDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(m_opened->isEmpty());
    EXPECT_TRUE(m_service->temporaryExports().isEmpty());
    const QString tmp = vaultDir() + QStringLiteral("/tmp");
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Files).isEmpty());
    const QStringList failures = m_service->verifyIntegrity().failures;
    EXPECT_TRUE(failures.contains(QStringLiteral("File contents for “linked.bin”"))) << qPrintable(failures.join(u'\n'));
    EXPECT_FALSE(failures.contains(QStringLiteral("File contents for “intact.bin”")));
}

TEST_F(ContentsTest, LockedVaultOrUnwritableDestination)
{
    const VaultObject item = importBytes(QStringLiteral("note.txt"), "note");
    const QString blocked = makeFile(QStringLiteral("not-a-folder"), "x") + QStringLiteral("/note.txt");
    EXPECT_EQ(m_service->exportFile(item, blocked).error().message(), QStringLiteral("Could not export “note.txt”."));

    m_vault->lock();
    ASSERT_TRUE(QDir().mkpath(exportDir()));
    const QString locked = QStringLiteral("The vault is locked. Unlock it and try again.");
    EXPECT_EQ(m_service->exportFile(item, exportDir() + QStringLiteral("/note.txt")).error().message(), locked);
    EXPECT_EQ(m_service->openFile(item).error().message(), locked);
    EXPECT_TRUE(QDir(exportDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ContentsTest, OpeningWritesAHiddenPrivateCopyThatLockErases)
{
    // No operation of ours stores such a name; an older or foreign vault might.
    VaultObject first = importBytes(QStringLiteral("report.pdf"), "pdf");
    first.name = CryptoEngine::shared().encrypt("a/b:c.report.pdf", *s_key)->ciphertext;
    ASSERT_TRUE(m_db->updateObject(first).ok());
    m_service->clearSensitiveCaches();
    const VaultObject second = importBytes(QStringLiteral("photo.jpeg"), "jpeg");

    ASSERT_TRUE(m_service->openFile(first).ok());
    ASSERT_TRUE(await(m_service->openFileAsync(second)).ok());
    ASSERT_EQ(m_opened->size(), 2);
    EXPECT_EQ(m_service->temporaryExports(), *m_opened);
    const QString tmp = vaultDir() + QStringLiteral("/tmp");
    for (const QString& path : *m_opened) {
        // Each copy in a private folder of its own, named like the copy's prefix.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        EXPECT_EQ(folder.absolutePath(), tmp);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(folder.fileName() + QLatin1Char('-')));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(folder.absoluteFilePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(HiddenFlag::isSet(path));
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-a-b-c\\.report\\.pdf$"))
                    .match(QFileInfo(m_opened->at(0)).fileName())
                    .hasMatch());
    EXPECT_EQ(*FileUtil::readAll(m_opened->at(1)), QByteArray("jpeg"));
    EXPECT_TRUE(QFile::exists(tmp + QStringLiteral("/.metadata_never_index")));
    EXPECT_TRUE(HiddenFlag::isSet(tmp));
    // The markers and the lists of hidden names are the vault's files too: owner-only.
    for (const QString& file : { tmp + QStringLiteral("/.metadata_never_index"), tmp + QStringLiteral("/.trackerignore"),
                                 QFileInfo(m_opened->at(0)).absolutePath() + QStringLiteral("/.hidden"),
                                 vaultDir() + QStringLiteral("/.hidden") }) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &info), 0) << qPrintable(file);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << qPrintable(file);
    }

    // A copy left by an earlier run, unknown to this process, goes too.
    ASSERT_TRUE(FileUtil::writeAtomically(tmp + QStringLiteral("/leftover.txt"), "old").ok());
    m_vault->lock();
    m_service->clearSensitiveCaches();
    m_service->cleanupTemporaryExports();
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_TRUE(m_service->temporaryExports().isEmpty());
    // The list made to hide tmp held nothing else: it went with tmp's name.
    EXPECT_FALSE(QFileInfo::exists(vaultDir() + QStringLiteral("/.hidden")));
    m_service->cleanupTemporaryExports(); // nothing left: still fine
}

// A copy the desktop could not open goes at once, not at the next lock, and each such
// failure is reported with the item's name, also one that comes long after the open
// request returned. A copy that was handed over stays until the lock.
TEST_F(ContentsTest, CopiesTheDesktopCouldNotOpenAreErasedAtOnce)
{
    const VaultObject item = importBytes(QStringLiteral("movie.mkv"), "frames");
    QStringList reported;
    QObject::connect(m_service.get(), &FileManagerService::openFailed, m_service.get(),
                     [&reported](const QString& name, const Error& error) { reported << name + QStringLiteral(": ") + error.message(); });
    const QString failedLater = QStringLiteral("xdg-open exited with status 4.");
    struct Case {
        const char* what;
        std::optional<Error> atOnce; // the opener's immediate answer, else held
        std::optional<Status> later;
        bool kept;
    };
    const Case cases[] = {
        { "no application for the type", Error(FileOpenError::noApplication), std::nullopt, false },
        { "the opener fails after a while", std::nullopt, Status(Error::withMessage(FileOpenError::openerFailed, failedLater)), false },
        { "handed over", std::nullopt, Status(), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reported.clear();
        m_opened->clear();
        m_openerScript->failWith = c.atOnce;
        m_openerScript->hold = !c.atOnce;
        ASSERT_TRUE(await(m_service->openFileAsync(item)).ok());
        ASSERT_EQ(m_opened->size(), 1);
        const QString copy = m_opened->first();
        if (c.later) {
            // Still waiting for the opener: the copy is there for it.
            EXPECT_TRUE(QFileInfo::exists(copy));
            EXPECT_TRUE(reported.isEmpty());
            m_openerScript->answer(*c.later);
        }
        EXPECT_EQ(QFileInfo::exists(copy), c.kept);
        EXPECT_EQ(m_service->temporaryExports().contains(copy), c.kept);
        EXPECT_EQ(HiddenFlag::isSet(copy), c.kept) << "an erased copy's name leaves the hidden list too";
        if (c.kept) {
            EXPECT_TRUE(reported.isEmpty());
        } else {
            const QString why = c.atOnce ? c.atOnce->message() : failedLater;
            EXPECT_EQ(reported, QStringList { QStringLiteral("movie.mkv: ") + why });
        }
    }

    // An answer after a lock erased everything: nothing is made again, and the failure
    // still reaches whoever listens.
    m_openerScript->failWith.reset();
    m_openerScript->hold = true;
    reported.clear();
    ASSERT_TRUE(m_service->openFile(item).ok());
    m_service->cleanupTemporaryExports();
    m_openerScript->answer(Error(FileOpenError::noApplication));
    EXPECT_FALSE(QFileInfo::exists(vaultDir() + QStringLiteral("/tmp")));
    EXPECT_EQ(reported.size(), 1);
}

// Copies that a killed program left in tmp go once a process opening the vault finds nobody
// else with it open; while another process has it open (a running program, whose copies may
// be open in other applications right now), they stay.
TEST_F(ContentsTest, LeftoverCopiesGoOnlyWhenNobodyElseHasTheVaultOpen)
{
    const QString tmp = vaultDir() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    ASSERT_TRUE(FileUtil::writeAtomically(tmp + QStringLiteral("/leftover.txt"), "old").ok());
    {
        // A lock on a descriptor of its own conflicts exactly as another process's does.
        FolderLock otherProcess;
        ASSERT_EQ(otherProcess.tryLock(vaultDir(), FolderLock::Mode::shared), FolderLock::Outcome::held);
        EXPECT_FALSE(m_service->removeLeftoverTemporaryCopies());
        EXPECT_TRUE(QFileInfo::exists(tmp + QStringLiteral("/leftover.txt")));
    }
    // This process's own open database is not another user of the vault.
    ASSERT_TRUE(m_db->initialize().ok());
    EXPECT_TRUE(m_service->removeLeftoverTemporaryCopies());
    EXPECT_FALSE(QFileInfo::exists(tmp));
    m_service->load(Listing::folder());
    EXPECT_TRUE(m_service->lastErrorText().isEmpty()) << qPrintable(m_service->lastErrorText());
    EXPECT_TRUE(m_db->isOpen()) << "the database opens again at its next use";
    EXPECT_FALSE(m_service->removeLeftoverTemporaryCopies()) << "nothing left over";

    // A link in tmp's place loses its name only, never what it leads to.
    const QString elsewhere = m_files.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(FileUtil::writeAtomically(elsewhere + QStringLiteral("/keep.txt"), "kept").ok());
    ASSERT_TRUE(QFile::link(elsewhere, tmp));
    EXPECT_TRUE(m_service->removeLeftoverTemporaryCopies());
    EXPECT_FALSE(QFileInfo(tmp).isSymLink());
    EXPECT_EQ(*FileUtil::readAll(elsewhere + QStringLiteral("/keep.txt")), QByteArray("kept"));
}

TEST(TemporaryCopyNameTest, ReplacesSeparatorsAndCutsLongNames)
{
    const QUuid id = QUuid::fromString(QStringLiteral("12345678-9abc-def0-1234-56789abcdef0"));
    const QString prefix = QStringLiteral("12345678-9ABC-DEF0-1234-56789ABCDEF0-");
    struct Case {
        QString display;
        QString expected;
    };
    const QString cjk = QString(200, QChar(0x6587)); // three UTF-8 bytes each
    const Case cases[] = {
        { QStringLiteral("a/b:c.report.pdf"), QStringLiteral("a-b-c.report.pdf") },
        { QString(296, u'n') + QStringLiteral(".jpeg"), QString(150, u'n') + QStringLiteral(".jpeg") },
        { QStringLiteral("x.abcdefghijklmnopq"), QStringLiteral("x.abcdefghijkl") },
        { QStringLiteral("README"), QStringLiteral("README") },
        { QStringLiteral(".bashrc"), QStringLiteral(".bashrc") },
        { QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar.gz") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileManagerService::temporaryCopyName(c.display, id), prefix + c.expected);

    // Linux limits a name to 255 bytes: long non-Latin names are shortened to fit.
    const QString name = FileManagerService::temporaryCopyName(cjk + QStringLiteral(".txt"), id);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".txt")));
    EXPECT_TRUE(name.startsWith(prefix + QString(60, QChar(0x6587))));
}

// A large payload is read and checked in pieces: a change anywhere, either side of a piece
// boundary or right at it, and a payload cut short, must still be caught.
TEST_F(ContentsTest, IntegrityCheckOfALargePayloadCatchesDamageAnywhere)
{
    const qsizetype size = (qsizetype(9) << 20) + 77;
    const VaultObject item = importBytes(QStringLiteral("large.bin"), bytes(size));
    const QByteArray intact = *FileUtil::readAll(payloadPath(item));
    ASSERT_EQ(intact.size(), size + 28);
    EXPECT_TRUE(m_service->verifyIntegrity().failures.isEmpty());

    const qsizetype middle = 12 + (size / 2) / (256 << 10) * (256 << 10);
    for (qsizetype at : { qsizetype(0), qsizetype(12), qsizetype(4096), middle - 1, middle, middle + 1, intact.size() - 17, intact.size() - 1 }) {
        SCOPED_TRACE(at);
        QByteArray damaged = intact;
        damaged[at] = static_cast<char>(damaged.at(at) ^ 0x40);
        ASSERT_TRUE(FileUtil::writeAtomically(payloadPath(item), damaged).ok());
        EXPECT_EQ(m_service->verifyIntegrity().failures, QStringList { QStringLiteral("File contents for “large.bin”") });
    }
    ASSERT_TRUE(FileUtil::writeAtomically(payloadPath(item), intact.left(intact.size() - 4096)).ok());
    EXPECT_EQ(m_service->verifyIntegrity().failures, QStringList { QStringLiteral("File contents for “large.bin”") });
    ASSERT_TRUE(FileUtil::writeAtomically(payloadPath(item), intact).ok());
    EXPECT_TRUE(m_service->verifyIntegrity().failures.isEmpty());
}

TEST_F(ContentsTest, IntegrityCheckNamesEveryProblemInRowOrder)
{
    folder(QStringLiteral("One"));
    folder(QStringLiteral("Two"));
    const VaultObject a = importBytes(QStringLiteral("a.txt"), bytes(StreamCipher::kChunkSize + 1));
    const VaultObject b = importBytes(QStringLiteral("b.txt"), "b");
    const VaultObject c = importBytes(QStringLiteral("c.txt"), "c");
    ASSERT_TRUE(m_service->moveToTrash(c).ok()); // trashed rows are checked too

    IntegrityReport clean = m_service->verifyIntegrity();
    EXPECT_EQ(clean.objectsChecked, 5);
    EXPECT_EQ(clean.payloadsChecked, 3);
    EXPECT_TRUE(clean.failures.isEmpty());

    damageLastByte(a);
    ASSERT_TRUE(QFile::remove(payloadPath(b)));
    VaultObject badName = row(c.id);
    badName.name = badName.name.left(10);
    ASSERT_TRUE(m_db->updateObject(badName).ok());
    IntegrityReport damaged = m_service->verifyIntegrity();
    EXPECT_EQ(damaged.objectsChecked, 5);
    EXPECT_EQ(damaged.payloadsChecked, 0);
    EXPECT_EQ(damaged.failures, (QStringList { QStringLiteral("File contents for “a.txt”"), QStringLiteral("File contents for “b.txt”"),
                                               QStringLiteral("Encrypted name for item ") + uuidText(c.id) }));

    m_vault->lock();
    IntegrityReport locked = m_service->verifyIntegrity();
    EXPECT_EQ(locked.objectsChecked, 0);
    EXPECT_EQ(locked.payloadsChecked, 0);
    EXPECT_EQ(locked.failures, QStringList { QStringLiteral("The vault is locked. Unlock it and try again.") });
}

TEST_F(ContentsTest, AbandonedPartialPayloadsAreSweptOnlyWhenOld)
{
    const VaultObject kept = importBytes(QStringLiteral("kept.txt"), QByteArray("contents"));
    auto leftover = [this](const char* name, qint64 ageSeconds) {
        const QString path = objectsDir() + QLatin1Char('/') + QLatin1StringView(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half a payload");
        file.flush(); // or closing would write, and stamp, after the back-dated time
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        file.close();
        return path;
    };
    const QString old = leftover(".0B7D3C1A-0000-4000-8000-000000000001.partial", 7200);
    const QString fresh = leftover(".0B7D3C1A-0000-4000-8000-000000000002.partial", 10);
    const QString oldOther = leftover(".notes.tmp", 7200);

    EXPECT_EQ(m_service->removeAbandonedPartials(3600), 1);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh)) << "may still be written by another process";
    EXPECT_TRUE(QFile::exists(oldOther)) << "only our own leftovers";
    EXPECT_TRUE(QFile::exists(payloadPath(kept)));
}
