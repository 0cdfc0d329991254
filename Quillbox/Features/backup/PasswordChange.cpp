/*
 * Changes the master password by building a resealed copy of the vault beside the live one,
 * checking it, and swapping the two through StagedRestore. change() checks the new password,
 * proves the current one through the key check, and derives a new key from a fresh salt and the
 * manifest's iteration count. It then checks there is room for a second vault and claims
 * BackupManager's exclusive work. Next it hands a Plan whose build and checkStaged closures share
 * the payload list, the plain-copy record and the original catalogue. Once the swap succeeds, it
 * unlocks with the new key, replaces stored key copies, and deletes the former vault.
 */
#include "PasswordChange.h"

#include "BackupKeyStore.h"
#include "BackupManager.h"

#include "Quillbox/Core/common/PlatformWords.h"
#include "Quillbox/Core/vault/KeychainManager.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/Rekey.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#if defined(QUILLBOX_WITH_HIDDEN_APPS)
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#endif

namespace Quillbox {

// The two validation messages are the same constants newPasswordProblem returns, so the dialog and
// change() report identical text.
QString ErrorTraits<PasswordChangeError>::describe(PasswordChangeError e)
{
    switch (e) {
    case PasswordChangeError::tooShort:
        return PasswordChange::tooShortMessage;
    case PasswordChangeError::mismatch:
        return PasswordChange::mismatchMessage;
    case PasswordChangeError::insufficientSpace:
        return QStringLiteral("There is not enough free space next to the vault to change the password.");
    }
    return {};
}

namespace {

using BackupFiles::exists;
using BackupFiles::join;

// Paths relative to the vault root; kCatalogue lies one folder down.
const QString kObjects = QStringLiteral("objects");
const QString kDatabase = QStringLiteral("metadata.db");
const QString kSalt = QStringLiteral("salt.bin");
const QString kKeyCheck = QStringLiteral("keycheck.bin");
const QString kCatalogue = QStringLiteral("HiddenApps/manifest.bin");
// The associated data the hidden-app catalogue is sealed under.
#if defined(QUILLBOX_WITH_HIDDEN_APPS)
constexpr QByteArrayView kCatalogueData = HiddenAppsCatalogue::associatedData;
#else
// Used when the hidden-apps feature is not compiled in, so the catalogue can still be resealed
// under associated data.
constexpr QByteArrayView kCatalogueData { "QELT-HiddenApps-v1" };
#endif
// 64 << 20 is 64 MiB, the largest catalogue read into memory.
constexpr qint64 kCatalogueSizeLimit = qint64(64) << 20;

// The swap's steps as StagedRestore asks for them.
class SwapFaults final : public StepFaults {
public:
    explicit SwapFaults(std::function<Fault(RestoreStep)> map)
        : m_map(std::move(map))
    {
    }
    // Only restore steps are faulted here; the backup step overload always answers none.
    [[nodiscard]] Fault before(BackupStep) const override { return Fault::none; }
    [[nodiscard]] Fault before(RestoreStep step) const override { return m_map(step); }

private:
    std::function<Fault(RestoreStep)> m_map;
};

// What the staged vault gets by plain copying: everything of the vault's own but what is
// sealed again (or new) and the live installation's own entries, which stay in place.
bool sealedOrLive(const QString& relative, const QString& name)
{
    // True for entries the plain copy leaves out: the objects tree and anything under it, the
    // database, salt, key check, any staged replacement sidecar, and whatever skipInVault
    // excludes. The same predicate drives copyTree and verifyCopy, so both agree on what was
    // copied.
    if (relative == kObjects || relative.startsWith(kObjects + QLatin1Char('/')) || relative == kDatabase || relative == kSalt
        || relative == kKeyCheck)
        return true;
    for (const StagedRestore::Replacement& replacement : StagedRestore::replacements())
        if (relative == replacement.staged)
            return true;
    return BackupFiles::skipInVault(relative, name);
}

// The payloads sealed again.
struct StagedPayloads {
    std::vector<BackupFiles::FileEntry> files;
    qint64 bytes = 0;
};

// Runs `work(i, buffers)` for every i below `count` on up to two threads (the work is
// reading and AES; more threads only contend for the same disk), each with two buffers of
// Rekey::kBufferSize: at most 16 MiB in all. The first failure stops the rest.
Status forEachPayload(std::size_t count, const std::function<Status(std::size_t, unsigned char*)>& work)
{
    // Thread count is the smaller of count and hardware_concurrency clamped to 1..2. For example,
    // 5 files on 8 cores gives 2, and an unknown concurrency of 0 gives 1. With count 0 no helper
    // starts, and run() allocates a buffer but does no work.
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::min(2u, std::thread::hardware_concurrency())));
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    std::mutex failureLock;
    std::optional<Error> failure;
    const auto run = [&] {
        // Each thread owns one allocation of two buffers, which is handed to work; nothrow turns
        // an allocation failure into an ordinary error.
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[2 * Rekey::kBufferSize]);
        if (!buffer) {
            std::lock_guard guard(failureLock);
            failure = Error::platform(QStringLiteral("Out of memory."));
            stop = true;
            return;
        }
        // The atomic post-increment hands each index to exactly one thread; stop is rechecked
        // before each file, so a failure elsewhere ends the loop after the current file.
        for (std::size_t i = next++; i < count && !stop; i = next++) {
            if (auto done = work(i, buffer.get()); !done) {
                std::lock_guard guard(failureLock);
                // Only the first error is kept; later failures from the other thread are dropped.
                if (!failure)
                    failure = done.error();
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    // The calling thread is itself one of the workers, so threads == 1 starts no helper.
    run();
    for (std::thread& helper : helpers)
        helper.join();
    // All helpers have joined here, so reading failure needs no lock.
    if (failure)
        return *failure;
    return {};
}

} // namespace

QString PasswordChange::Outcome::message() const
{
    // Each turned-off feature becomes its own paragraph, and the note on earlier backups always
    // ends the text.
    QString text = QStringLiteral("The master password was changed. Unlock with the new password from now on.");
    for (const QString& line : turnedOff)
        text += QStringLiteral("\n\n") + line;
    return text + QStringLiteral("\n\n") + earlierBackupsNote;
}

// The lambdas capture keychain and backupKeys by reference, so both must outlive the returned
// copies and any PasswordChange holding them.
std::vector<PasswordChange::KeyCopy> PasswordChange::standardKeyCopies(KeychainManager& keychain, BackupKeyStore& backupKeys,
                                                                      std::function<void()> turnOffFace)
{
    std::vector<KeyCopy> copies;
    copies.push_back({ platformText(QStringLiteral("Touch ID unlock")), [&keychain] { return keychain.hasMasterKey(); },
                       [&keychain](const SymmetricKey& key) { return keychain.saveMasterKey(key.view()); },
                       [&keychain] { (void)keychain.deleteMasterKey(); } });
    copies.push_back({ QStringLiteral("Face unlock"), [&keychain] { return keychain.hasFaceMasterKey(); },
                       [&keychain](const SymmetricKey& key) { return keychain.saveFaceMasterKey(key.view()); },
                       [&keychain, turnOffFace] {
                           // turnOffFace runs first, when given, and then both face keys are
                           // deleted; deletion results are ignored.
                           if (turnOffFace)
                               turnOffFace();
                           (void)keychain.deleteFaceMasterKey();
                           (void)keychain.deleteFaceTemplateKey();
                       } });
    copies.push_back({ QStringLiteral("Opening deletion backups without the password"), [&backupKeys] { return backupKeys.hasKey(); },
                       [&backupKeys](const SymmetricKey& key) { return backupKeys.save(key); },
                       [&backupKeys] { (void)backupKeys.remove(); } });
    return copies;
}

PasswordChange::PasswordChange(VaultManager& vault, DatabaseManager& database, BackupManager& backups, Options options)
    : m_vault(vault)
    , m_database(database)
    , m_backups(backups)
    , m_options(std::move(options))
{
    // The space check in change() always has a function to call.
    if (!m_options.availableSpace)
        m_options.availableSpace = BackupFiles::availableSpace;
}

std::optional<QString> PasswordChange::newPasswordProblem(const QString& newPassword, const QString& confirmation)
{
    // Length is checked before the match, so a short, mismatched pair reports tooShort.
    if (VaultManager::perceivedLength(newPassword) < VaultManager::kMinimumPasswordLength)
        return tooShortMessage;
    if (newPassword != confirmation)
        return mismatchMessage;
    return std::nullopt;
}

Result<PasswordChange::Outcome> PasswordChange::change(const QString& current, const QString& newPassword,
                                                       const QString& confirmation, const Progress& progress)
{
    // Same checks and order as newPasswordProblem, but as typed errors.
    if (VaultManager::perceivedLength(newPassword) < VaultManager::kMinimumPasswordLength)
        return PasswordChangeError::tooShort;
    if (newPassword != confirmation)
        return PasswordChangeError::mismatch;
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    if (!m_vault.vaultExists())
        return VaultError::notFound;
    // The absolute path is what Plan.live and every join below use.
    const QString live = QFileInfo(*directory).absoluteFilePath();

    // The old key, proved by the key check; it opens everything the vault sealed.
    auto oldKeyOr = m_vault.keyForPassword(current);
    if (!oldKeyOr)
        return oldKeyOr.error();
    const SymmetricKey oldKey = std::move(*oldKeyOr);
    // The manifest is read only for its KDF iteration count, so the new key is derived with the
    // same cost as the old one.
    auto manifestJson = FileUtil::readAll(join(live, QStringLiteral("vault.json")), kManifestSizeLimit);
    if (!manifestJson)
        return manifestJson.error();
    auto manifest = VaultManifest::fromJson(*manifestJson);
    if (!manifest)
        return manifest.error();
    // A fresh salt per change; it is written into the staged vault only.
    auto salt = CryptoEngine::shared().generateSalt();
    if (!salt)
        return salt.error();
    auto newKeyOr = KeyDerivation::shared().deriveKey(newPassword, *salt, manifest->kdfParams.iterations);
    if (!newKeyOr)
        return newKeyOr.error();
    const SymmetricKey newKey = std::move(*newKeyOr);

    // Room for a whole second vault beside the first, checked before anything is written.
    auto files = BackupFiles::listFiles(live, BackupFiles::skipInVault);
    if (!files)
        return files.error();
    // Sums every file the vault would carry, the old objects included, as a bound on the staged
    // copy's size.
    qint64 size = 0;
    for (const BackupFiles::FileEntry& file : *files)
        size += file.size;
    // Space is asked for the folder holding the vault, where staging is created. If availableSpace
    // returns nothing, the check is skipped. For example, 500 MiB of files need 500 MiB plus
    // kSpaceMargin free.
    if (const auto available = m_options.availableSpace(QFileInfo(live).absolutePath());
        available && *available < size + StagedRestore::kSpaceMargin)
        return PasswordChangeError::insufficientSpace;

    // Every return after this point calls endExclusiveWork first.
    if (auto claimed = m_backups.beginExclusiveWork(); !claimed)
        return claimed.error();
    // Remembered so a failed or successful swap leaves the vault locked or unlocked as it was
    // found.
    const bool wasUnlocked = m_vault.isUnlocked();

    // Everything the build writes and the proof checks against.
    auto payloads = std::make_shared<StagedPayloads>();
    // Shared between build, which fills these, and checkStaged, which checks the staged copy
    // against them.
    auto copiedPlain = std::make_shared<BackupFiles::CopiedTree>();
    // Set only when a catalogue was resealed; checkStaged compares it against the sidecar.
    std::optional<QByteArray> originalCatalogue;
    // The swap's steps, asked of this change's own seam under their names here.
    const SwapFaults swapFaults([this](RestoreStep step) {
        switch (step) {
        case RestoreStep::copy: return fault(Step::sealNames);
        case RestoreStep::verify: return fault(Step::verify);
        case RestoreStep::keepLiveEntries: return fault(Step::keepLiveEntries);
        case RestoreStep::moveLiveAside: return fault(Step::moveLiveAside);
        case RestoreStep::moveStagedIn: return fault(Step::moveStagedIn);
        case RestoreStep::finish: return fault(Step::finish);
        case RestoreStep::replaceLiveFiles: return fault(Step::replaceLiveFiles);
        }
        return Fault::none;
    });
    // Atomic because advance is called from both payload threads.
    std::atomic<qint64> done { 0 };
    const auto advance = [&](qint64 bytes) {
        if (progress)
            progress(done += bytes, 2 * std::max<qint64>(payloads->bytes, 1));
    };

    StagedRestore::Plan plan;
    plan.live = live;
    plan.files = *files;
    plan.stagingInfix = QStringLiteral(".rekey-");
    // The stamp uses local time to the second and names the former vault's folder.
    plan.preRestoreStamp = QStringLiteral("rekey-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // The database is closed and the vault locked before the swap's renames, so nothing holds the
    // old files open.
    plan.takeDown = [this] {
        m_database.close();
        m_vault.lock();
    };
    plan.bringUp = [this] { m_vault.reloadVaultState(); };
    // The swap is given the step mapping only when a fault hook is configured.
    plan.faults = m_options.fault ? &swapFaults : nullptr;
    plan.build = [&](const QString& staging) -> Status {
        // mkdir fails if the staging folder already exists, so a leftover staging folder is never
        // built into.
        if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
            return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create folder"), staging), errno);
        // The files nothing sealed with the master key (the manifest, the face enrollment
        // under its own key, the deletion phrase, the markers) come across as they are.
        auto plain = BackupFiles::copyTree(live, staging, sealedOrLive);
        if (!plain)
            return plain.error();
        *copiedPlain = std::move(*plain);
        // A fresh salt and the key check under the new key.
        if (auto written = FileUtil::writeAtomically(join(staging, kSalt), *salt, 0600); !written)
            return written;
        // The key check is the magic encrypted under the new key; keyOpens later proves it.
        auto keyCheck = CryptoEngine::shared().encrypt(VaultManager::keyCheckMagic, newKey);
        if (!keyCheck)
            return keyCheck.error();
        if (auto written = FileUtil::writeAtomically(join(staging, kKeyCheck), keyCheck->ciphertext, 0600); !written)
            return written;
        // The names, in a copy of the database taken through SQLite.
        if (auto copied = BackupFiles::copyDatabase(join(live, kDatabase), join(staging, kDatabase)); !copied)
            return copied.error();
        if (auto sealed = Rekey::resealNames(join(staging, kDatabase), oldKey, newKey); !sealed)
            return sealed.error();
        // The hidden-app catalogue stays with the hidden apps; its new sealing travels
        // with the staged vault and replaces it once that is the vault.
        if (BackupFiles::kindBelow(live, kCatalogue) == BackupFiles::EntryKind::file) {
            auto catalogue = BackupFiles::readFileBelow(live, kCatalogue, kCatalogueSizeLimit);
            if (!catalogue)
                return catalogue.error();
            auto resealed = Rekey::resealValue(*catalogue, oldKey, newKey, kCatalogueData);
            if (!resealed)
                return Error::platform(QStringLiteral("The hidden-app catalogue could not be opened: ") + resealed.error().message());
            // The sidecar takes the first replacement's staged name, which sealedOrLive skips and
            // StagedRestore later moves over the catalogue.
            const QString sidecar = join(staging, StagedRestore::replacements().front().staged);
            if (auto written = FileUtil::writeAtomically(sidecar, *resealed, 0600); !written)
                return written;
            originalCatalogue = std::move(*catalogue);
        }

        // A crash and a failure both end the build with an error here; they differ only in the
        // message.
        switch (fault(Step::sealPayloads)) {
        case Fault::crash: return Error::platform(QStringLiteral("Interrupted."));
        case Fault::fail: return Error::platform(QStringLiteral("Injected failure while sealing the files again."));
        case Fault::none: break;
        }
        // Every payload, streamed through a fixed buffer per thread.
        const QString objects = join(live, kObjects);
        // Without an objects folder the payload list stays empty and only an empty staged objects
        // folder is made.
        if (BackupFiles::kindBelow(live, kObjects) == BackupFiles::EntryKind::folder) {
            auto listed = BackupFiles::listFiles(objects, {}, BackupFiles::Links::refuse);
            if (!listed)
                return listed.error();
            payloads->files = std::move(*listed);
        }
        for (const BackupFiles::FileEntry& file : payloads->files)
            payloads->bytes += file.size;
        const QString stagedObjects = join(staging, kObjects);
        // All folders are created before the threads start, so workers only ever write files.
        if (auto made = FileUtil::makePrivatePath(stagedObjects); !made)
            return made;
        for (const BackupFiles::FileEntry& file : payloads->files)
            if (file.relativePath.contains(QLatin1Char('/')))
                if (auto made = FileUtil::makePrivatePath(QFileInfo(join(stagedObjects, file.relativePath)).absolutePath()); !made)
                    return made;
        // Each payload is read from the live vault and written resealed under the same relative
        // path in staging.
        return forEachPayload(payloads->files.size(), [&](std::size_t i, unsigned char* buffer) -> Status {
            const BackupFiles::FileEntry& file = payloads->files[i];
            auto sealed = Rekey::resealFile(join(objects, file.relativePath), join(stagedObjects, file.relativePath), oldKey,
                                            newKey, buffer);
            if (!sealed)
                return Error::platform(QStringLiteral("“%1” could not be sealed again: %2")
                                           .arg(file.relativePath, sealed.error().message()));
            advance(file.size);
            return {};
        });
    };
    plan.checkStaged = [&](const QString& staged) -> Status {
        // The staged copy is a vault this build opens: its format, database and payload sizes.
        if (auto inspected = BackupManager::inspectVaultCopy(staged); !inspected)
            return inspected.error();
        // Plain files must match what copyTree recorded, under the same skip predicate.
        if (auto same = BackupFiles::verifyCopy(staged, *copiedPlain, sealedOrLive); !same)
            return same;
        if (!BackupManager::keyOpens(newKey, staged))
            return Error::platform(QStringLiteral("The new key check does not open with the new password."));
        // Compares each name decrypted from the live database under the old key with the staged
        // one under the new key.
        if (auto names = Rekey::checkNames(join(live, kDatabase), oldKey, join(staged, kDatabase), newKey); !names)
            return names;
        if (originalCatalogue) {
            auto resealed = BackupFiles::readFileBelow(staged, StagedRestore::replacements().front().staged, kCatalogueSizeLimit);
            // An unreadable sidecar and a differing value report the same error.
            if (!resealed || !Rekey::sameValue(*originalCatalogue, oldKey, *resealed, newKey, kCatalogueData))
                return Error::platform(QStringLiteral("The hidden-app catalogue does not open with the new password."));
        }
        // Exactly the payloads there were, each opening with the new key to the plaintext
        // its original held.
        auto listed = BackupFiles::listFiles(join(staged, kObjects), {}, BackupFiles::Links::refuse);
        if (!listed)
            return listed.error();
        // Compared by position, so both listings must come back in the same order for the same
        // tree.
        if (listed->size() != payloads->files.size())
            return Error::platform(QStringLiteral("The staged vault does not hold every file."));
        for (std::size_t i = 0; i < listed->size(); ++i)
            if ((*listed)[i].relativePath != payloads->files[i].relativePath || (*listed)[i].size != payloads->files[i].size)
                return Error::platform(QStringLiteral("The staged vault does not hold every file."));
        const QString stagedObjects = join(staged, kObjects);
        const QString objects = join(live, kObjects);
        // Every staged payload is decrypted under the new key and compared with the live one
        // decrypted under the old key.
        return forEachPayload(payloads->files.size(), [&](std::size_t i, unsigned char* buffers) -> Status {
            const BackupFiles::FileEntry& file = payloads->files[i];
            if (!Rekey::compareSealedFiles(join(objects, file.relativePath), oldKey, join(stagedObjects, file.relativePath), newKey,
                                           buffers))
                return Error::platform(QStringLiteral("“%1” does not open to the same contents with the new password.")
                                           .arg(file.relativePath));
            advance(file.size);
            return {};
        });
    };

    auto swapped = StagedRestore::run(plan);
    if (!swapped) {
        // After a failed swap the live vault is the old one, so it is unlocked again with the old
        // key when it was unlocked before.
        m_backups.endExclusiveWork();
        if (wasUnlocked)
            (void)m_vault.unlockWithKey(oldKey);
        const Error& error = swapped.error();
        // The vault-in-use error is passed through unchanged; every other error is prefixed and
        // keeps its code.
        if (error.message() == StagedRestore::vaultInUse)
            return error;
        return Error::platform(QStringLiteral("The password was not changed: ") + error.message(), error.code());
    }
    // Path of the moved-aside former vault, absent when there was none.
    const std::optional<QString> former = *swapped;

    // The proof that counts: the vault as it now is opens with the new key.
    if (auto opened = m_vault.unlockWithKey(newKey); !opened) {
        // The former vault is not removed here, and its path is given so it can be recovered.
        m_backups.endExclusiveWork();
        return Error::platform(QStringLiteral("The vault with the new password could not be opened: %1 The former vault was kept at “%2”.")
                                   .arg(opened.error().message(), former.value_or(QString())));
    }
    // Unlocking served as the proof; a vault found locked is locked again.
    if (!wasUnlocked)
        m_vault.lock();

    Outcome outcome;
    // Injected stop used between the final steps; it releases the exclusive claim itself.
    const auto stopped = [&](Step step) {
        if (fault(step) == Fault::none)
            return false;
        m_backups.endExclusiveWork();
        return true;
    };
    if (stopped(Step::replaceKeyCopies))
        return Error::platform(QStringLiteral("Interrupted."));
    for (const KeyCopy& copy : m_options.keyCopies) {
        // Copies with no check or none stored are skipped. A copy without replace counts as a
        // failure with an empty message.
        if (!copy.present || !copy.present())
            continue;
        const Status replaced = copy.replace ? copy.replace(newKey) : Status(Error::platform(QString()));
        if (replaced)
            continue;
        // A copy whose key could not be replaced is turned off and listed, but the change still
        // succeeds.
        if (copy.turnOff)
            copy.turnOff();
        outcome.turnedOff.append(QStringLiteral("%1 was turned off because its key could not be replaced (%2). Turn it on again in Settings.")
                                     .arg(copy.name, replaced.error().message()));
    }
    if (stopped(Step::removeOldVault))
        return Error::platform(QStringLiteral("Interrupted."));
    // The former vault goes only after key copies are replaced; a removal failure is ignored.
    if (former)
        (void)BackupFiles::removeTree(*former);
    (void)FileUtil::syncDirectory(QFileInfo(live).absolutePath());
    m_backups.endExclusiveWork();
    return outcome;
}

} // namespace Quillbox
