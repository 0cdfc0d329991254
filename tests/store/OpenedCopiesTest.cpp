// Changes made to opened copies come back into the vault: after they settle, before a lock
// erases the copies, and never at the price of the old or the new contents.
#include "StoreFixture.h"

#include "WaitUntil.h"

#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/platform/RuntimeFolder.h"
#include "Quillbox/Core/store/OpenedCopies.h"

#include <QDir>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;
using Quillbox::Testing::waitUntil;

namespace {

QByteArray bytes(qsizetype size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i + seed) % 251);
    return data;
}

// What an editor does to the copy it was handed, a moment after it opened it: an append in
// place, then a save that writes a new file beside the copy and renames it over.
class EditingOpener final : public FileOpener {
public:
    explicit EditingOpener(std::shared_ptr<QStringList> opened)
        : m_opened(std::move(opened))
    {
    }

    static void appendInPlace(const QString& path, const QByteArray& tail)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(tail), tail.size());
    }

    static void saveByRename(const QString& path, const QByteArray& contents)
    {
        const QString fresh = QFileInfo(path).absolutePath() + QStringLiteral("/.~saving");
        QFile file(fresh);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents), contents.size());
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    }

    void openWithDefaultApplication(const QString& path, Outcome outcome) override
    {
        m_opened->append(path);
        outcome({});
        QTimer::singleShot(0, [path] {
            const QByteArray before = *FileUtil::readAll(path);
            appendInPlace(path, " appended");
            QTimer::singleShot(0, [path, before] { saveByRename(path, before + " appended, then saved by rename"); });
        });
    }

private:
    std::shared_ptr<QStringList> m_opened;
};

class OpenedCopiesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_service->setFileOpener(std::make_unique<EditingOpener>(m_opened));
        // Short enough for the event loop to reach it, long enough to see both steps.
        m_service->openedCopies().setSettleDelay(std::chrono::milliseconds(30));
        QObject::connect(m_service.get(), &FileManagerService::copySaved, m_service.get(),
                         [this](const QString& name) { m_saved.append(name); });
    }

    QByteArray contentsOf(const QUuid& id)
    {
        auto plain = m_service->decryptContents(row(id));
        EXPECT_TRUE(plain.ok());
        return plain.ok() ? *plain : QByteArray();
    }

    QByteArray exported(const VaultObject& item)
    {
        const QString destination = m_files.path() + QStringLiteral("/exported-") + uuidText(item.id);
        EXPECT_TRUE(m_service->exportFile(item, destination).ok());
        return *FileUtil::readAll(destination);
    }

    // Every row that is not `except`, by display name.
    std::vector<VaultObject> others(const std::vector<QUuid>& except)
    {
        std::vector<VaultObject> found;
        const auto all = m_db->fetchAll(true);
        EXPECT_TRUE(all.ok());
        if (!all.ok())
            return found;
        for (const VaultObject& item : *all) {
            if (std::find(except.begin(), except.end(), item.id) == except.end())
                found.push_back(item);
        }
        return found;
    }

    QStringList m_saved;
};

const QByteArray kEdit = " appended, then saved by rename";

} // namespace

// The editor's two steps are followed through the rename (the folder is watched, not only
// the file) and the settled result is sealed into the item: new payload, new size and date,
// the old payload gone, the list reloaded.
TEST_F(OpenedCopiesTest, EditsComeBackOnceTheySettle)
{
    const QByteArray original = bytes(StreamCipher::kChunkSize + 17);
    const VaultObject item = importBytes(QStringLiteral("notes.txt"), original);
    m_service->load(Listing::folder());
    const auto reloads = countEmissions(&FileManagerService::itemsChanged);
    ASSERT_TRUE(m_service->openFile(item).ok());

    ASSERT_TRUE(waitUntil([&] { return m_service->decryptContents(row(item.id)).valueOr(QByteArray()) == original + kEdit; }));
    const VaultObject saved = row(item.id);
    EXPECT_NE(saved.objectID, item.objectID);
    EXPECT_FALSE(QFile::exists(payloadPath(item))) << "the old payload goes once the row names the new one";
    EXPECT_EQ(saved.size, original.size() + kEdit.size());
    EXPECT_GE(saved.modifiedAt, item.modifiedAt);
    EXPECT_EQ(saved.createdAt, item.createdAt);
    EXPECT_TRUE(m_saved.contains(QStringLiteral("notes.txt")));
    EXPECT_GE(*reloads, 1);
    ASSERT_EQ(m_service->items().size(), 1);
    EXPECT_EQ(m_service->items().first().size, saved.size);
    EXPECT_TRUE(m_service->verifyIntegrity().failures.isEmpty());
    EXPECT_EQ(m_service->removeOrphanedPayloads(0), 0) << "no payload left behind";
}

// At a lock the copies are sealed before they are erased, however recent the change: the
// exported item holds the edit byte for byte. Two copies of one item never share a file.
TEST_F(OpenedCopiesTest, ALockSavesWhatChangedBeforeErasing)
{
    m_service->openedCopies().setSettleDelay(std::chrono::hours(1));
    m_service->setFileOpener(std::make_unique<FakeFileOpener>(m_opened));
    const QByteArray original = bytes(3 * StreamCipher::kChunkSize + 5);
    const VaultObject item = importBytes(QStringLiteral("movie.mkv"), original);
    const VaultObject untouched = importBytes(QStringLiteral("other.bin"), "other");
    ASSERT_TRUE(m_service->openFile(item).ok());
    ASSERT_TRUE(m_service->openFile(item).ok());
    ASSERT_TRUE(m_service->openFile(untouched).ok());
    ASSERT_EQ(m_opened->size(), 3);
    EXPECT_NE(QFileInfo(m_opened->at(0)).absolutePath(), QFileInfo(m_opened->at(1)).absolutePath());
    const QByteArray edited = bytes(2 * StreamCipher::kChunkSize + 99, 7);
    EditingOpener::saveByRename(m_opened->at(1), edited);

    EXPECT_EQ(m_service->saveChangedCopies(), 0);
    m_vault->lock();
    m_service->clearSensitiveCaches();
    m_service->cleanupTemporaryExports();
    EXPECT_FALSE(QFileInfo::exists(vaultDir() + QStringLiteral("/tmp")));

    ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
    EXPECT_EQ(exported(row(item.id)), edited);
    EXPECT_EQ(row(untouched.id).objectID, untouched.objectID) << "an unchanged copy is not sealed again";
    EXPECT_EQ(m_saved, QStringList { QStringLiteral("movie.mkv") });
}

// A crash after the new payload is written and before the row names it leaves the item
// whole with its old contents; the payload nobody names is what the start-up sweep takes.
TEST_F(OpenedCopiesTest, ACrashBeforeTheRowChangesLeavesTheOldContentsReadable)
{
    m_service->openedCopies().setSettleDelay(std::chrono::hours(1));
    m_service->setFileOpener(std::make_unique<FakeFileOpener>(m_opened));
    const VaultObject item = importBytes(QStringLiteral("plan.odt"), "first draft");
    ASSERT_TRUE(m_service->openFile(item).ok());
    EditingOpener::saveByRename(m_opened->first(), "second draft");

    bool checked = false;
    SaveBackHooks hooks;
    hooks.afterNewPayload = [&](const QString& payload) {
        // The state a crash here would leave on disk.
        checked = true;
        EXPECT_TRUE(QFile::exists(payload));
        EXPECT_TRUE(QFile::exists(payloadPath(item)));
        EXPECT_EQ(row(item.id).objectID, item.objectID);
        EXPECT_EQ(contentsOf(item.id), QByteArray("first draft"));
        EXPECT_TRUE(m_service->verifyIntegrity().failures.isEmpty());
    };
    m_service->openedCopies().setHooks(hooks);
    EXPECT_EQ(m_service->saveChangedCopies(), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(contentsOf(item.id), QByteArray("second draft"));

    // A row update that fails takes its new payload with it; the item stays as it was.
    m_service->openedCopies().setHooks({});
    EditingOpener::saveByRename(m_opened->first(), "third draft");
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON objects BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const QStringList before = QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(m_service->saveChangedCopies(), 1);
    EXPECT_EQ(QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(contentsOf(item.id), QByteArray("second draft"));
    execSql("DROP TRIGGER refuse;");
}

// An item deleted or put in the Trash while its copy was open: the edit becomes an item of
// its own, named after it, in the folder it came from, at the top when that folder has
// gone; further edits follow the new item.
TEST_F(OpenedCopiesTest, AnEditToAnItemThatWentComesBackAsANewItem)
{
    m_service->openedCopies().setSettleDelay(std::chrono::hours(1));
    m_service->setFileOpener(std::make_unique<FakeFileOpener>(m_opened));
    enum class Fate { trashed, deleted, folderTrashed };
    struct Case {
        const char* what;
        Fate fate;
        bool staysInFolder;
    };
    const Case cases[] = {
        { "the item in the Trash", Fate::trashed, true },
        { "the item deleted", Fate::deleted, true },
        { "its folder in the Trash", Fate::folderTrashed, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_opened->clear();
        const VaultObject parent = folder(QString::fromLatin1(c.what));
        const VaultObject item = importBytes(QStringLiteral("letter.txt"), "dear", parent.id);
        ASSERT_TRUE(m_service->openFile(item).ok());
        switch (c.fate) {
        case Fate::trashed:
            ASSERT_TRUE(m_service->moveToTrash(item).ok());
            break;
        case Fate::deleted:
            ASSERT_TRUE(m_service->deletePermanently(item).ok());
            break;
        case Fate::folderTrashed:
            ASSERT_TRUE(m_service->moveToTrash(parent).ok());
            break;
        }
        EditingOpener::appendInPlace(m_opened->first(), " sir");
        EXPECT_EQ(m_service->saveChangedCopies(), 0);

        std::vector<VaultObject> fresh;
        for (const VaultObject& other : others({ item.id, parent.id })) {
            if (!other.isInTrash && other.parentID == (c.staysInFolder ? std::optional<QUuid>(parent.id) : std::nullopt))
                fresh.push_back(other);
        }
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(m_service->displayName(fresh.front()), QStringLiteral("letter.txt"));
        EXPECT_EQ(contentsOf(fresh.front().id), QByteArray("dear sir"));
        if (c.fate != Fate::deleted) {
            EXPECT_EQ(contentsOf(item.id), QByteArray("dear")) << "what went keeps its own contents";
        }

        EditingOpener::appendInPlace(m_opened->first(), ",");
        EXPECT_EQ(m_service->saveChangedCopies(), 0);
        EXPECT_EQ(contentsOf(fresh.front().id), QByteArray("dear sir,"));
        EXPECT_EQ(others({ item.id, parent.id }).size(), 1u) << "the next edit goes into the new item";

        // Clean slate for the next case.
        ASSERT_TRUE(m_service->emptyTrash().ok());
        for (const VaultObject& other : others({}))
            ASSERT_TRUE(m_service->deletePermanently(other).ok());
        m_service->cleanupTemporaryExports();
    }
}

// A copy that cannot be sealed (a full disk, a read error) survives the lock's clean-up
// and the end of the process; the next unlock finds it and can import it under its name.
TEST_F(OpenedCopiesTest, ACopyThatCannotBeSavedIsKeptForTheNextUnlock)
{
    m_service->openedCopies().setSettleDelay(std::chrono::hours(1));
    m_service->setFileOpener(std::make_unique<FakeFileOpener>(m_opened));
    const VaultObject item = importBytes(QStringLiteral("thesis.tex"), "chapter one");
    ASSERT_TRUE(m_service->openFile(item).ok());
    EditingOpener::appendInPlace(m_opened->first(), ", chapter two");
    SaveBackHooks hooks;
    hooks.failPayloadWrite = [] { return Status(Error::platform(QStringLiteral("No space left on device"), ENOSPC)); };
    m_service->openedCopies().setHooks(hooks);
    const QStringList payloads = QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden);

    EXPECT_EQ(m_service->saveChangedCopies(), 1);
    m_vault->lock();
    m_service->clearSensitiveCaches();
    m_service->cleanupTemporaryExports();
    EXPECT_EQ(QDir(objectsDir()).entryList(QDir::Files | QDir::Hidden), payloads) << "no half-written payload stays";
    const QStringList kept = m_service->keptCopies();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(*FileUtil::readAll(kept.first()), QByteArray("chapter one, chapter two"));
    EXPECT_TRUE(m_service->temporaryExports().isEmpty());

    // A later process (a restart) finds it too, and its start-up clean-up spares it.
    m_service = std::make_unique<FileManagerService>(*m_vault, *m_db, std::make_unique<FakeFileOpener>(m_opened));
    m_service->setMemoryFolder([] { return QString(); });
    m_service->cleanupTemporaryExports();
    (void)m_service->removeLeftoverTemporaryCopies();
    ASSERT_EQ(m_service->keptCopies(), kept);

    ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
    auto imported = m_service->importKeptCopy(kept.first());
    ASSERT_TRUE(imported.ok()) << qPrintable(imported.error().message());
    EXPECT_EQ(m_service->displayName(imported->object), QStringLiteral("thesis.tex"));
    EXPECT_EQ(contentsOf(imported->object.id), QByteArray("chapter one, chapter two"));
    EXPECT_TRUE(m_service->keptCopies().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(kept.first()).absolutePath()));
    EXPECT_FALSE(m_service->importKeptCopy(kept.first()).ok()) << "only a kept copy of ours is imported";
}

// Copies stay off the disk only in a runtime folder that is a RAM file system, this user's,
// and closed to everyone else.
TEST(CopiesPlaceTest, OnlyAPrivateRamFolderHoldsCopies)
{
    const unsigned me = ::geteuid();
    struct Case {
        const char* what;
        RuntimeFolder::FolderFacts facts;
        bool accepted;
    };
    const Case cases[] = {
        { "tmpfs, ours, 0700", { true, me, 0700, true }, true },
        { "tmpfs shared with everyone (sticky 1777)", { true, me, 01777, true }, false },
        { "tmpfs readable by the group", { true, me, 0750, true }, false },
        { "tmpfs of another account", { true, me + 1, 0700, true }, false },
        { "a private folder on a disk", { true, me, 0700, false }, false },
        { "a link", { false, me, 0700, true }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuntimeFolder::isPrivateMemory(c.facts, me), c.accepted) << c.what;

    // The facts as the system reports them: a folder on disk is not in memory; /dev/shm,
    // where there is one, is RAM but shared.
    QTemporaryDir disk;
    const auto onDisk = RuntimeFolder::factsOf(disk.path());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_TRUE(onDisk->isFolder);
    if (const auto shm = RuntimeFolder::factsOf(QStringLiteral("/dev/shm")); shm && shm->inMemory) {
        EXPECT_FALSE(RuntimeFolder::isPrivateMemory(*shm, me));
    }
    EXPECT_FALSE(RuntimeFolder::factsOf(disk.path() + QStringLiteral("/missing")).has_value());

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(disk.path()));
    if (!onDisk->inMemory) {
        EXPECT_TRUE(RuntimeFolder::privateMemoryFolder().isEmpty());
    }
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(RuntimeFolder::privateMemoryFolder().isEmpty());
    qputenv("XDG_RUNTIME_DIR", saved);
}

// With a memory folder, copies go there and not into the vault; what a crash left there
// goes at the next start, what a running process holds stays.
TEST_F(OpenedCopiesTest, CopiesInTheMemoryFolderAndTheirLeftovers)
{
    m_service->setFileOpener(std::make_unique<FakeFileOpener>(m_opened));
    QTemporaryDir memory;
    const QString memoryPath = memory.path();
    ASSERT_EQ(::chmod(QFile::encodeName(memoryPath).constData(), 0700), 0);
    m_service->setMemoryFolder([memoryPath] { return memoryPath; });
    EXPECT_TRUE(m_service->copiesInMemory());
    const VaultObject item = importBytes(QStringLiteral("memo.txt"), "memo");
    ASSERT_TRUE(m_service->openFile(item).ok());
    const QString copy = m_opened->first();
    EXPECT_TRUE(copy.startsWith(memoryPath + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo::exists(vaultDir() + QStringLiteral("/tmp")));
    const QString root = QFileInfo(QFileInfo(copy).absolutePath()).absolutePath();

    // A crash's leftover beside it, and a copy another process still holds.
    const QString crashed = root + QStringLiteral("/crashed");
    const QString held = root + QStringLiteral("/held");
    for (const QString& folder : { crashed, held }) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(FileUtil::writeAtomically(folder + QStringLiteral("/x"), "plain").ok());
    }
    FolderLock otherProcess;
    ASSERT_EQ(otherProcess.tryLock(held, FolderLock::Mode::shared), FolderLock::Outcome::held);
    (void)m_service->removeLeftoverTemporaryCopies();
    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(copy)) << "this process's own copy is in use";

    m_service->cleanupTemporaryExports();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(held));
    otherProcess.release();
    m_service->cleanupTemporaryExports();
    EXPECT_FALSE(QFileInfo::exists(root));
}
