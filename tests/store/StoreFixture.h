/*
 * Gives each store test its own unlocked vault with a file service over it, while deriving a key
 * from a passphrase only once per suite. SetUpTestSuite creates a vault in a shared temporary
 * folder and keeps a copy of its master key. Each SetUp copies that vault's key files into the
 * test's own home folder, builds a database manager and a vault manager that refer to each other,
 * unlocks with the kept key and builds the service over them with a fake opener. The helpers
 * import files, create folders, fetch rows, read display names, run raw SQL and count signals.
 * TearDown destroys the service before it closes the database.
 */
#pragma once

#include "fakes/FakeFileOpener.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>

namespace Quillbox::Testing {

// One vault is created per test suite (one key derivation); every test gets a fresh copy
// of its key files in its own folder, an empty database, and unlocks it with the key.
class StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_template = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_template->isValid());
        const QString base = s_template->path();
        std::unique_ptr<VaultManager> vault;
        // The database needs the vault's directory and the vault needs the database, so the
        // database is built first. Its lookup captures `vault` by reference and reports no
        // directory until the next line has filled it.
        DatabaseManager database([&]() -> std::optional<QString> {
            return vault ? vault->getVaultDirectory() : std::nullopt;
        });
        // The vault manager holds `database` by reference, so the database must stay alive for as
        // long as the manager does.
        vault = std::make_unique<VaultManager>([base]() -> std::optional<QString> { return base; }, database);
        // On failure ASSERT_TRUE returns from this function before the master key is dereferenced
        // on the next line.
        ASSERT_TRUE(vault->createVault(QStringLiteral("correct horse battery")).ok());
        // The key is copied out so that it survives the vault manager being reset below.
        s_key = std::make_unique<SymmetricKey>(*vault->getMasterKey());
        database.close();
        // `vault` was declared before `database`, so without this reset the manager would be
        // destroyed after the database it refers to.
        vault.reset();
    }

    static void TearDownTestSuite()
    {
        s_key.reset();
        s_template.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The vault sits in a "Quillbox" subfolder of the folder the locator returns. Only the
        // three named files are copied, so nothing else in the template's vault reaches the test's
        // copy.
        const QString source = QDir(s_template->path()).filePath(QStringLiteral("Quillbox"));
        const QString target = QDir(m_home.path()).filePath(QStringLiteral("Quillbox"));
        // mkpath creates the vault folder and its objects folder in one call. They must exist
        // before the copies, because QFile::copy does not create folders.
        ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/objects")));
        for (const char* name : { "salt.bin", "vault.json", "keycheck.bin" })
            ASSERT_TRUE(QFile::copy(QDir(source).filePath(QLatin1StringView(name)), QDir(target).filePath(QLatin1StringView(name))));
        const QString home = m_home.path();
        m_db = std::make_unique<DatabaseManager>([this]() -> std::optional<QString> {
            return m_vault ? m_vault->getVaultDirectory() : std::nullopt;
        });
        m_vault = std::make_unique<VaultManager>([home]() -> std::optional<QString> { return home; }, *m_db);
        // Unlocking with the suite's key skips the passphrase derivation that createVault paid for
        // once.
        ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
        // The test keeps these two shared objects after the opener moves into the service. This
        // lets a test read what was opened and script the opener from outside.
        m_opened = std::make_shared<QStringList>();
        m_openerScript = std::make_shared<FakeFileOpener::Script>();
        m_service = std::make_unique<FileManagerService>(*m_vault, *m_db, std::make_unique<FakeFileOpener>(m_opened, m_openerScript));
        // Copies in the vault's tmp, wherever the test machine's runtime folder lives.
        m_service->setMemoryFolder([] { return QString(); });
        ASSERT_TRUE(m_files.isValid());
    }

    void TearDown() override
    {
        // The service is reset first because it was built over m_vault and m_db. The remaining
        // members are then destroyed in reverse declaration order: the vault manager before the
        // database, and both temporary folders last.
        m_service.reset();
        m_db->close();
    }

    // This dereferences the directory optional, so it is meaningful only after SetUp's unlock has
    // given the vault manager a directory.
    [[nodiscard]] QString vaultDir() const { return *m_vault->getVaultDirectory(); }
    [[nodiscard]] QString objectsDir() const { return vaultDir() + QStringLiteral("/objects"); }
    // A payload file is named by the object's ID and sits directly in the objects folder.
    [[nodiscard]] QString payloadPath(const VaultObject& item) const { return objectsDir() + QLatin1Char('/') + item.objectID; }

    // A plain file outside the vault, to import.
    QString makeFile(const QString& name, const QByteArray& contents)
    {
        // Source files go into m_files, a temporary folder separate from the vault home.
        const QString path = QDir(m_files.path()).filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because this helper returns a value; a failure is recorded
        // and the path is still returned.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(contents), contents.size());
        return path;
    }

    // Imports one file synchronously and returns its record.
    VaultObject importBytes(const QString& name, const QByteArray& contents, std::optional<QUuid> parent = std::nullopt)
    {
        auto result = m_service->importFile(makeFile(name, contents), parent);
        // error() is read only on the failing branch, so a successful result never has its error
        // touched.
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : qPrintable(result.error().message()));
        // On failure a default VaultObject is returned, so the test carries on after the recorded
        // failure.
        return result.ok() ? result->object : VaultObject {};
    }

    VaultObject folder(const QString& name, std::optional<QUuid> parent = std::nullopt)
    {
        auto created = m_service->createFolder(name, parent);
        EXPECT_TRUE(created.ok());
        return created.ok() ? *created : VaultObject {};
    }

    VaultObject row(const QUuid& id)
    {
        auto fetched = m_db->fetchObject(id);
        // The outer ok means the query ran and the inner optional means the row exists. Both must
        // hold before the double dereference.
        EXPECT_TRUE(fetched.ok() && fetched->has_value());
        return fetched.ok() && fetched->has_value() ? **fetched : VaultObject {};
    }

    QStringList names(const QList<VaultObject>& items)
    {
        QStringList result;
        for (const VaultObject& item : items)
            result.append(m_service->displayName(item));
        return result;
    }

    // Runs raw SQL on the vault's database through a second connection (fault injection).
    void execSql(const char* sql)
    {
        sqlite3* db = nullptr;
        // This opens a connection separate from m_db's, straight on metadata.db in the vault
        // folder. encodeName gives the path in the local 8-bit file name encoding.
        ASSERT_EQ(sqlite3_open(QFile::encodeName(vaultDir() + QStringLiteral("/metadata.db")).constData(), &db), SQLITE_OK);
        char* message = nullptr;
        // sqlite3_exec runs every statement in `sql`. On error it sets `message`, which the caller
        // must free with sqlite3_free.
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // How often a signal of the service fired from now on.
    template <typename Signal>
    std::shared_ptr<int> countEmissions(Signal signal)
    {
        auto count = std::make_shared<int>(0);
        // The service is also the context object, so the connection ends with the service. The
        // counter is shared, so it stays readable after the lambda is gone.
        QObject::connect(m_service.get(), signal, m_service.get(), [count] { ++*count; });
        return count;
    }

    // Waits for a worker's result, processing the events it posts to this thread.
    template <typename T>
    static T await(QFuture<T> future)
    {
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the worker's post wakes us
        // One more pass delivers events the worker posted just before the future finished, so
        // their effects are visible once the result is returned.
        QCoreApplication::processEvents();
        return future.result();
    }

    // Static inline members are shared by every test of the suite and live from SetUpTestSuite
    // until TearDownTestSuite.
    static inline std::unique_ptr<QTemporaryDir> s_template;
    static inline std::unique_ptr<SymmetricKey> s_key;

    // Both temporary folders are declared before the managers and the service, so they are removed
    // only after everything that uses them has been destroyed.
    QTemporaryDir m_home;
    QTemporaryDir m_files;
    std::unique_ptr<DatabaseManager> m_db;
    std::unique_ptr<VaultManager> m_vault;
    std::shared_ptr<QStringList> m_opened;
    std::shared_ptr<FakeFileOpener::Script> m_openerScript;
    std::unique_ptr<FileManagerService> m_service;
};

} // namespace Quillbox::Testing
