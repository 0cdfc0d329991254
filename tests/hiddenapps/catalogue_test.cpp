// The sealed catalogue: its JSON form, the checks on outside input, the folder and the
// store's list.
#include "HiddenAppsFixture.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsError.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// An entry with only the required fields set and every optional one left absent. Its id and stored
// folder name use the same upper-case UUID text.
HiddenAppEntry sampleEntry()
{
    HiddenAppEntry entry;
    entry.id = QUuid::fromString(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    entry.displayName = QStringLiteral("Demo");
    entry.storedFolderName = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.app");
    entry.originalPath = QStringLiteral("/opt/Apps/Demo.app");
    entry.addedAt = 12.5;
    entry.sizeBytes = 4096;
    return entry;
}

// Wraps entry JSON text, one entry or several joined by commas, in a version 1 envelope.
QByteArray manifestWith(const QString& entryJson)
{
    return (QStringLiteral("{\"version\":1,\"entries\":[") + entryJson + QStringLiteral("]}")).toUtf8();
}

// An entry the reader accepts. Each case below edits one substring of it.
const QString kGoodEntry = QStringLiteral(
    R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","displayName":"Demo","storedFolderName":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.app","originalPath":"/opt/Demo.app","addedAt":0,"sizeBytes":10})");

} // namespace

TEST(HiddenAppsManifest, OptionalKeysAreOmittedNotNullAndReadBackAbsent)
{
    // The encoder writes compact JSON and leaves absent optionals out entirely rather than writing
    // null; decoding then gives back an equal entry.
    const QByteArray json = HiddenAppsManifest::encode({ sampleEntry() });
    EXPECT_FALSE(json.contains("null"));
    EXPECT_FALSE(json.contains("bundleIdentifier"));
    EXPECT_FALSE(json.contains('\n')); // compact
    const auto decoded = HiddenAppsManifest::decode(json);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->front(), sampleEntry());

    HiddenAppEntry full = sampleEntry();
    full.bundleIdentifier = QStringLiteral("org.example.demo");
    // An engaged optional holding an empty value has to read back as engaged, not as absent.
    full.version = QString();
    full.symlinkDestination = QStringLiteral("../System/Demo.app");
    const auto again = HiddenAppsManifest::decode(HiddenAppsManifest::encode({ full }));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->front(), full);
    EXPECT_TRUE(again->front().isSymlink());
}

TEST(HiddenAppsManifest, AddedAtZeroIsTheReferenceDate)
{
    const auto decoded = HiddenAppsManifest::decode(manifestWith(kGoodEntry));
    ASSERT_TRUE(decoded);
    // An addedAt of 0 decodes to 2001-01-01 00:00 UTC, so addedAt counts seconds from that date;
    // sampleEntry's 12.5 would be 00:00:12.5.
    EXPECT_EQ(decoded->front().addedAtDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

// One bad entry rejects the whole list.
TEST(HiddenAppsManifest, OutsideInputIsCheckedFieldByField)
{
    // from is a substring of kGoodEntry and to replaces it; an empty to deletes the substring.
    struct Case {
        const char* what;
        QString from;
        QString to;
    };
    const Case cases[] = {
        { "stored name with a slash", QStringLiteral("\"storedFolderName\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.app\""), QStringLiteral("\"storedFolderName\":\"../Evil.app\"") },
        { "upper-case extension", QStringLiteral("F0.app\",\"originalPath"), QStringLiteral("F0.APP\",\"originalPath") },
        { "id not a UUID", QStringLiteral("\"id\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\""), QStringLiteral("\"id\":\"not-an-id\"") },
        { "id in braces", QStringLiteral("\"id\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\""), QStringLiteral("\"id\":\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\"") },
        { "relative original path", QStringLiteral("\"/opt/Demo.app\""), QStringLiteral("\"opt/Demo.app\"") },
        { "unclean original path", QStringLiteral("\"/opt/Demo.app\""), QStringLiteral("\"/opt/../etc/Demo.app\"") },
        { "root as original path", QStringLiteral("\"/opt/Demo.app\""), QStringLiteral("\"/\"") },
        { "NUL in a name", QStringLiteral("\"Demo\""), QStringLiteral("\"De\\u0000mo\"") },
        { "NUL in an optional text", QStringLiteral("\"sizeBytes\":10"), QStringLiteral("\"sizeBytes\":10,\"version\":\"1\\u0000\"") },
        { "null optional", QStringLiteral("\"sizeBytes\":10"), QStringLiteral("\"sizeBytes\":10,\"bundleIdentifier\":null") },
        { "fractional size", QStringLiteral("\"sizeBytes\":10"), QStringLiteral("\"sizeBytes\":10.5") },
        { "negative size", QStringLiteral("\"sizeBytes\":10"), QStringLiteral("\"sizeBytes\":-1") },
        { "date as text", QStringLiteral("\"addedAt\":0"), QStringLiteral("\"addedAt\":\"0\"") },
        { "missing name", QStringLiteral("\"displayName\":\"Demo\","), QString() },
    };
    // The unedited entry decodes, so each rejection below comes from the edit.
    ASSERT_TRUE(HiddenAppsManifest::decode(manifestWith(kGoodEntry)));
    for (const Case& c : cases) {
        QString entry = kGoodEntry;
        // Asserting that the substring is present makes a case that no longer matches fail loudly,
        // instead of quietly testing the unchanged entry.
        ASSERT_TRUE(entry.contains(c.from)) << c.what;
        entry.replace(c.from, c.to);
        // The edited entry comes after a good one; the whole list must be rejected, not just the
        // bad entry dropped.
        EXPECT_FALSE(HiddenAppsManifest::decode(manifestWith(kGoodEntry + QLatin1Char(',') + entry))) << c.what;
    }
    // The same identifier twice.
    EXPECT_FALSE(HiddenAppsManifest::decode(manifestWith(kGoodEntry + QLatin1Char(',') + kGoodEntry)));
    // Envelope shapes that must fail: empty input, a top-level array, no entries key, version
    // given as text, entries as an object, and an entry that is not an object.
    for (const char* json : { "", "[]", "{\"version\":1}", "{\"version\":\"1\",\"entries\":[]}", "{\"version\":1,\"entries\":{}}",
                              "{\"version\":1,\"entries\":[1]}" })
        EXPECT_FALSE(HiddenAppsManifest::decode(QByteArray(json))) << json;
}

class CatalogueTest : public HiddenAppsFixture { };

TEST_F(CatalogueTest, SavedListIsSealedPrivateAndReadsBack)
{
    const auto key = vault.vault->getMasterKey();
    // With no manifest file, load gives an empty list rather than an error.
    EXPECT_TRUE(HiddenAppsCatalogue::load(vault.directory(), *key)->empty()); // no file: empty, no error
    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *key, flags).ok());
    const QString folder = hiddenAppsFolder();
    // st_mode & 0777 keeps only the permission bits: the manifest must be 0600 and its folder
    // 0700.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(HiddenAppsCatalogue::manifestPath(vault.directory())).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::stat(QFile::encodeName(folder).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.metadata_never_index")));
    // The folder is marked hidden through the fixture's fake file flags, so this checks the call
    // that save made.
    EXPECT_TRUE(flags.isHidden(folder));
    // Sealed with the label: opening without it fails.
    const QByteArray sealed = *FileUtil::readAll(HiddenAppsCatalogue::manifestPath(vault.directory()));
    // The display name must not appear in the file's bytes. Decrypting without the catalogue's
    // associated data fails, which shows the label is bound into the seal.
    EXPECT_FALSE(sealed.contains("Demo"));
    EXPECT_FALSE(CryptoEngine::shared().decryptFull(sealed, *key).ok());
    const auto loaded = HiddenAppsCatalogue::load(vault.directory(), *key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::vector<HiddenAppEntry> { sampleEntry() });
}

TEST_F(CatalogueTest, ForeignDamagedOrOversizedManifestIsUnreadable)
{
    const auto key = vault.vault->getMasterKey();
    const QString manifest = HiddenAppsCatalogue::manifestPath(vault.directory());
    // A different 32-byte key; a manifest sealed with it must read as unreadable under the vault's
    // key.
    auto other = SymmetricKey::fromBytes(QByteArray(32, 'k'));
    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *other, flags).ok());
    EXPECT_TRUE(HiddenAppsCatalogue::load(vault.directory(), *key).error().is(HiddenAppsError::manifestUnreadable));

    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *key, flags).ok());
    QByteArray bytes = *FileUtil::readAll(manifest);
    // Flipping one bit at offset 20 of the sealed file must break authentication, and the failure
    // is reported as the same manifestUnreadable error.
    bytes[20] = static_cast<char>(bytes[20] ^ 1);
    ASSERT_TRUE(FileUtil::writeAtomically(manifest, bytes, 0600).ok());
    EXPECT_TRUE(HiddenAppsCatalogue::load(vault.directory(), *key).error().is(HiddenAppsError::manifestUnreadable));

    // Valid JSON sealed correctly, but too large to be a real list.
    const QByteArray huge = manifestWith(kGoodEntry).replace("\"Demo\"", "\"" + QByteArray(HiddenAppsManifest::kMaximumFileSize, 'a') + "\"");
    ASSERT_TRUE(FileUtil::writeAtomically(manifest, CryptoEngine::shared().encrypt(huge, *key, HiddenAppsCatalogue::associatedData)->ciphertext, 0600).ok());
    EXPECT_TRUE(HiddenAppsCatalogue::load(vault.directory(), *key).error().is(HiddenAppsError::manifestUnreadable));
}

TEST_F(CatalogueTest, StoreShowsTheUnreadableMessageAndClearLeavesTheFile)
{
    HiddenAppsStore store(*service, *vault.vault);
    auto other = SymmetricKey::fromBytes(QByteArray(32, 'k'));
    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *other, flags).ok());
    store.reload();
    EXPECT_TRUE(store.entries().empty());
    // The store shows an empty list and keeps this message in lastError.
    EXPECT_EQ(store.lastError(), QStringLiteral("The hidden-app list could not be read. The manifest is encrypted with this vault's key."));

    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *vault.vault->getMasterKey(), flags).ok());
    store.reload();
    EXPECT_EQ(store.entries().size(), 1u);
    EXPECT_FALSE(store.lastError());
    // clear() empties only the store's list; the manifest file stays on disk.
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(QFileInfo::exists(HiddenAppsCatalogue::manifestPath(vault.directory())));
}

TEST_F(CatalogueTest, BundleWithoutEntryIsListedAsRecoverable)
{
    ASSERT_TRUE(HiddenAppsCatalogue::save({ sampleEntry() }, vault.directory(), *vault.vault->getMasterKey(), flags).ok());
    QDir().mkpath(hiddenAppsFolder() + QStringLiteral("/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.app"));
    QDir().mkpath(hiddenAppsFolder() + QStringLiteral("/11111111-2222-3333-4444-555555555555.app"));
    // Only the folder with no matching entry is recoverable; the one named after sampleEntry's
    // stored folder is excluded.
    EXPECT_EQ(service->recoverableBundles(), QStringList { hiddenAppsFolder() + QStringLiteral("/11111111-2222-3333-4444-555555555555.app") });
}

TEST_F(CatalogueTest, LeftoversWaitingForRemovalAreSweptAtReloadAndNeverRecoverable)
{
    const QString removing = HiddenAppsCatalogue::removingPath(vault.directory());
    writeFile(removing + QStringLiteral("/6F1C2B3A-0000-4000-8000-000000000001/Contents/MacOS/Demo"), "left over");
    writeFile(removing + QStringLiteral("/Stray.app/Contents/Info.plist"), "left over");
    // A link waiting there goes itself; what it points at stays.
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("keep.txt")), "keep");
    ASSERT_TRUE(QFile::link(outside.path(), removing + QStringLiteral("/6F1C2B3A-0000-4000-8000-000000000002")));
    // Leftovers in the removal area are never offered as recoverable, even before a sweep.
    EXPECT_TRUE(service->recoverableBundles().isEmpty());

    HiddenAppsStore store(*service, *vault.vault);
    store.reload();
    // The sweep started by reload runs apart from the caller, so the test waits for it before
    // looking at the folder.
    service->waitForRemovals();
    EXPECT_TRUE(QDir(removing).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // The link is removed by itself; the file in the folder it points to stays.
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))));
    EXPECT_TRUE(service->recoverableBundles().isEmpty());
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(store.lastError());
}

TEST(BundleInfo, UntrustedPlistIsBoundedAndEntityFree)
{
    const QByteArray good = serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") },
                                             { QStringLiteral("CFBundleName"), QStringLiteral("A & <B> \"C\"") } });
    const auto info = BundleInfo::parse(good);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text(QStringLiteral("CFBundleName")), QStringLiteral("A & <B> \"C\""));
    EXPECT_EQ(info->executableName(), QStringLiteral("Demo"));

    // An external entity declaration makes the whole parse fail, rather than being resolved.
    const QByteArray withEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><dict><key>CFBundleName</key><string>&x;</string></dict></plist>";
    EXPECT_FALSE(BundleInfo::parse(withEntity));
    // Nested entity expansion is refused in the same way.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><plist><dict><key>K</key><string>&b;</string></dict></plist>";
    EXPECT_FALSE(BundleInfo::parse(laughs));
    // One byte over kMaximumPlistSize is rejected before parsing, even when the input is only
    // spaces.
    EXPECT_FALSE(BundleInfo::parse(QByteArray(BundleInfo::kMaximumPlistSize + 1, ' ')));
    EXPECT_FALSE(BundleInfo::parse("<plist><array/></plist>"));
    // Each of these plists parses, but an executable name with a slash, "..", or nothing at all is
    // not returned.
    for (const char* executable : { "../../bin/sh", "a/b", "..", "" }) {
        const auto bad = BundleInfo::parse(serializePlist({ { QStringLiteral("CFBundleExecutable"), QString::fromUtf8(executable) } }));
        ASSERT_TRUE(bad);
        EXPECT_FALSE(bad->executableName()) << executable;
    }
}
