// Every single-bit flip of the files that make up a small vault, one at a time: the
// program must report an error or behave exactly as before, and never hand out a wrong
// name or wrong plaintext. vault.json is not authenticated, so a flip there may go
// unnoticed, but then unlocking and every name and content must be exactly as before.
#include "fakes/FakeFileOpener.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox::Testing {
namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct ExpectedItem {
    QString name;
    std::optional<QByteArray> contents; // files only
};

// What one look at the tampered vault found.
struct Look {
    bool unlocked = false;
    QStringList errors; // reported problems: the acceptable outcome of a flip
    QStringList wrong;  // a wrong name, wrong plaintext, a vanished item: never acceptable
};

enum class Unlock { password, key };

class TamperSweep : public ::testing::Test {
protected:
    // The vault is made once: its own salt and key check, derived with the fewest iterations
    // the manifest check accepts, so every unlock in the sweep runs the real derivation at
    // the lowest cost.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        const QString vault = directory();
        ASSERT_TRUE(QDir().mkpath(vault + QStringLiteral("/objects")));
        auto salt = CryptoEngine::shared().generateSalt();
        ASSERT_TRUE(salt.ok());
        auto key = KeyDerivation::shared().deriveKey(kPassword, *salt, KDFBounds::minimumIterations);
        ASSERT_TRUE(key.ok());
        auto check = CryptoEngine::shared().encrypt(VaultManager::keyCheckMagic, *key);
        ASSERT_TRUE(check.ok());
        VaultManifest manifest;
        manifest.vaultID = QUuid::createUuid();
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        manifest.lastModified = manifest.createdAt;
        manifest.kdfParams.iterations = KDFBounds::minimumIterations;
        ASSERT_TRUE(FileUtil::writeAtomically(vault + QStringLiteral("/salt.bin"), *salt, 0600).ok());
        ASSERT_TRUE(FileUtil::writeAtomically(vault + QStringLiteral("/keycheck.bin"), check->ciphertext, 0600).ok());
        ASSERT_TRUE(FileUtil::writeAtomically(vault + QStringLiteral("/vault.json"), manifest.toJson(), 0600).ok());
        s_key = std::make_unique<SymmetricKey>(*key);

        // Two files at the top (one renamed), a folder with a third file in it.
        QTemporaryDir inputs;
        ASSERT_TRUE(inputs.isValid());
        auto write = [&](const QString& name, const QByteArray& contents) {
            const QString path = QDir(inputs.path()).filePath(name);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_EQ(file.write(contents), contents.size());
            return path;
        };
        DatabaseManager database([]() -> std::optional<QString> { return directory(); });
        VaultManager manager([]() -> std::optional<QString> { return s_root->path(); }, database);
        ASSERT_TRUE(manager.unlockVault(kPassword).ok());
        FileManagerService service(manager, database, std::make_unique<FakeFileOpener>(std::make_shared<QStringList>()));
        auto folder = service.createFolder(QStringLiteral("Taxes 2024"), std::nullopt);
        ASSERT_TRUE(folder.ok());
        const QByteArray note("meet at noon; bring the blue folder");
        QByteArray larger(70 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < larger.size(); ++i)
            larger[i] = static_cast<char>((i * 131) ^ (i >> 7));
        auto first = service.importFile(write(QStringLiteral("notes.txt"), note), std::nullopt);
        auto second = service.importFile(write(QStringLiteral("draft.pdf"), larger), std::nullopt);
        auto third = service.importFile(write(QStringLiteral("receipt.jpg"), QByteArray("\xff\xd8\xff\xe0 tiny jpeg")), folder->id);
        ASSERT_TRUE(first.ok() && second.ok() && third.ok());
        ASSERT_TRUE(service.rename(second->object, QStringLiteral("final.pdf")).ok());
        s_expected = {
            { folder->id, { QStringLiteral("Taxes 2024"), std::nullopt } },
            { first->object.id, { QStringLiteral("notes.txt"), note } },
            { second->object.id, { QStringLiteral("final.pdf"), larger } },
            { third->object.id, { QStringLiteral("receipt.jpg"), QByteArray("\xff\xd8\xff\xe0 tiny jpeg") } },
        };
        s_sweptPayload = vault + QStringLiteral("/objects/") + first->object.objectID;
        s_sweptPayloadItem = first->object.id;
        database.close();
    }

    static void TearDownTestSuite()
    {
        s_key.reset();
        s_root.reset();
    }

    static QString directory() { return QDir(s_root->path()).filePath(QStringLiteral("Quillbox")); }

    // The vault as the program finds it at a fresh start: unlocked by password or by the key,
    // every row's name opened and every file's content read; with `exportSwept`, the swept
    // payload's file is exported too (each export is flushed to disk, so only there).
    static Look look(Unlock how, bool exportSwept = false)
    {
        Look result;
        DatabaseManager database([]() -> std::optional<QString> { return directory(); });
        VaultManager manager([]() -> std::optional<QString> { return s_root->path(); }, database);
        const Status unlocked = how == Unlock::password ? manager.unlockVault(kPassword) : manager.unlockWithKey(*s_key);
        if (!unlocked) {
            result.errors.append(unlocked.error().message());
            return result;
        }
        result.unlocked = true;
        FileManagerService service(manager, database, std::make_unique<FakeFileOpener>(std::make_shared<QStringList>()));
        auto rows = database.fetchAll(true);
        if (!rows) {
            result.errors.append(rows.error().message());
            return result;
        }
        if (rows->size() != s_expected.size())
            result.wrong.append(QStringLiteral("%1 rows instead of %2").arg(rows->size()).arg(s_expected.size()));
        const QString exported = QDir(s_root->path()).filePath(QStringLiteral("exported"));
        for (const VaultObject& row : *rows) {
            const auto expected = s_expected.find(row.id);
            if (expected == s_expected.end()) {
                result.wrong.append(QStringLiteral("an unknown row ") + row.id.toString());
                continue;
            }
            const QString name = service.displayName(row);
            if (name == QLatin1StringView("Unreadable item"))
                result.errors.append(QStringLiteral("name of ") + expected->second.name);
            else if (name != expected->second.name)
                result.wrong.append(QStringLiteral("name “%1” instead of “%2”").arg(name, expected->second.name));
            if (!expected->second.contents)
                continue;
            auto contents = service.decryptContents(row);
            if (!contents)
                result.errors.append(QStringLiteral("contents of ") + expected->second.name);
            else if (*contents != *expected->second.contents)
                result.wrong.append(QStringLiteral("other plaintext for ") + expected->second.name);
            if (!exportSwept || row.id != s_sweptPayloadItem)
                continue;
            QFile::remove(exported);
            if (Status written = service.exportFile(row, exported); !written) {
                if (QFileInfo::exists(exported))
                    result.wrong.append(QStringLiteral("a failed export left a file for ") + expected->second.name);
            } else {
                QFile file(exported);
                if (!file.open(QIODevice::ReadOnly) || file.readAll() != *expected->second.contents)
                    result.wrong.append(QStringLiteral("an export with other bytes for ") + expected->second.name);
            }
        }
        QFile::remove(exported);
        // The integrity check must see what the reads saw.
        const IntegrityReport report = service.verifyIntegrity();
        if (report.failures.isEmpty() != result.errors.isEmpty())
            result.wrong.append(QStringLiteral("the integrity check reports %1 failures where reading met %2")
                                    .arg(report.failures.size())
                                    .arg(result.errors.size()));
        return result;
    }

    struct Tally {
        int flips = 0;
        int errors = 0;
        int unchanged = 0;
    };

    // Flips every bit of `original`, one at a time, through `store`, judges each look and
    // puts the original back.
    static Tally sweep(const char* what, const QByteArray& original, const std::function<void(const QByteArray&)>& store,
                       const std::function<Look()>& observe, bool mayGoUnnoticed)
    {
        Tally tally;
        for (qsizetype byte = 0; byte < original.size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray flipped = original;
                flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
                store(flipped);
                const Look seen = observe();
                ++tally.flips;
                const QString where = QStringLiteral("%1, byte %2, bit %3").arg(QLatin1StringView(what)).arg(byte).arg(bit);
                EXPECT_TRUE(seen.wrong.isEmpty()) << qPrintable(where + QStringLiteral(": ") + seen.wrong.join(QStringLiteral("; ")));
                if (!seen.errors.isEmpty()) {
                    ++tally.errors;
                } else {
                    ++tally.unchanged;
                    EXPECT_TRUE(mayGoUnnoticed) << qPrintable(where + QStringLiteral(": the change went unnoticed"));
                }
            }
        }
        store(original);
        std::cout << what << ": " << tally.flips << " flips, " << tally.errors << " reported an error, " << tally.unchanged
                  << " behaved exactly as before\n";
        return tally;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        return file.readAll();
    }

    static std::function<void(const QByteArray&)> fileStore(const QString& path)
    {
        return [path](const QByteArray& bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(bytes), bytes.size());
        };
    }

    static inline std::unique_ptr<QTemporaryDir> s_root;
    static inline std::unique_ptr<SymmetricKey> s_key;
    static inline std::map<QUuid, ExpectedItem> s_expected;
    static inline QString s_sweptPayload;
    static inline QUuid s_sweptPayloadItem;
};

TEST_F(TamperSweep, UntouchedVaultReadsBackWhole)
{
    for (Unlock how : { Unlock::password, Unlock::key }) {
        const Look seen = look(how);
        EXPECT_TRUE(seen.unlocked);
        EXPECT_TRUE(seen.errors.isEmpty()) << qPrintable(seen.errors.join(QStringLiteral("; ")));
        EXPECT_TRUE(seen.wrong.isEmpty()) << qPrintable(seen.wrong.join(QStringLiteral("; ")));
    }
}

// The files that feed the key derivation are judged through a real unlock by password;
// the key check does not feed it, so the key derived once stands in for the password.
TEST_F(TamperSweep, KeyFilesReportOrBehaveAsBefore)
{
    struct Case {
        const char* file;
        Unlock unlock;
        bool mayGoUnnoticed; // only where nothing authenticates the file
    };
    const Case cases[] = {
        { "vault.json", Unlock::password, true },
        { "salt.bin", Unlock::password, false },
        { "keycheck.bin", Unlock::key, false },
    };
    for (const Case& c : cases) {
        const QString path = QDir(directory()).filePath(QLatin1StringView(c.file));
        const QByteArray original = readFile(path);
        ASSERT_FALSE(original.isEmpty());
        const Tally tally = sweep(c.file, original, fileStore(path), [&] {
            Look seen = look(c.unlock);
            // Unlocked after all: then nothing may differ, not even a reported error.
            if (seen.unlocked && !seen.errors.isEmpty())
                seen.wrong.append(QStringLiteral("unlocked, but then: ") + seen.errors.join(QStringLiteral("; ")));
            if (seen.unlocked)
                seen.errors.clear();
            return seen;
        }, c.mayGoUnnoticed);
        EXPECT_EQ(tally.flips, original.size() * 8);
    }
}

// A payload: the vault opens as ever; its file reads back whole or not at all, the
// others are untouched, and the integrity check names it exactly when it fails.
TEST_F(TamperSweep, PayloadReportsOrReadsBackWhole)
{
    const QByteArray original = readFile(s_sweptPayload);
    ASSERT_GT(original.size(), kSealOverhead);
    const Tally tally = sweep("payload", original, fileStore(s_sweptPayload), [] {
        Look seen = look(Unlock::key, true);
        if (!seen.unlocked)
            seen.wrong.append(QStringLiteral("the vault did not open: ") + seen.errors.join(QStringLiteral("; ")));
        for (const QString& error : seen.errors)
            if (error != QStringLiteral("contents of notes.txt"))
                seen.wrong.append(QStringLiteral("an untouched item failed: ") + error);
        return seen;
    }, false);
    EXPECT_EQ(tally.errors, tally.flips);
}

// Each sealed name, flipped in its database column: the item shows as unreadable (and the
// integrity check says so) or keeps its name; no other item changes.
TEST_F(TamperSweep, SealedNamesReportOrReadBackWhole)
{
    const QByteArray database = QFile::encodeName(QDir(directory()).filePath(QStringLiteral("metadata.db")));
    struct Row {
        QByteArray id;
        QByteArray name;
    };
    std::vector<Row> rows;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(database.constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, name FROM objects ORDER BY id", -1, &statement, nullptr), SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.push_back({ QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                             QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 1)), sqlite3_column_bytes(statement, 1)) });
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_EQ(rows.size(), s_expected.size());
    for (const Row& row : rows) {
        const auto id = parseCanonicalUuid(QString::fromLatin1(row.id));
        ASSERT_TRUE(id.has_value());
        const QString name = s_expected.at(*id).name;
        const auto store = [&](const QByteArray& sealed) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(database.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            // Nothing here needs to survive a power cut; a flush per flip would be most of the time.
            ASSERT_EQ(sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET name = ?1 WHERE id = ?2", -1, &statement, nullptr), SQLITE_OK);
            sqlite3_bind_blob(statement, 1, sealed.constData(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, row.id.constData(), static_cast<int>(row.id.size()), SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            EXPECT_EQ(sqlite3_changes(db), 1);
            sqlite3_finalize(statement);
            sqlite3_close(db);
        };
        const std::string label = "name of " + name.toStdString();
        const Tally tally = sweep(label.c_str(), row.name, store, [&] {
            Look seen = look(Unlock::key);
            if (!seen.unlocked)
                seen.wrong.append(QStringLiteral("the vault did not open: ") + seen.errors.join(QStringLiteral("; ")));
            for (const QString& error : seen.errors)
                if (error != QStringLiteral("name of ") + name)
                    seen.wrong.append(QStringLiteral("an untouched item failed: ") + error);
            return seen;
        }, false);
        EXPECT_EQ(tally.errors, tally.flips);
    }
}

} // namespace
} // namespace Quillbox::Testing
