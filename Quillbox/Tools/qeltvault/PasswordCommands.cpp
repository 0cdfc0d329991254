// change-password: the master password, changed from a terminal as in Settings → Security.
#include "Cli.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/PasswordChange.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace Quillbox;
using Cli::Context;

namespace {

// The vault directory file that the key-copy callback below deletes when the password changes.
const QString kFaceEnrollment = QStringLiteral("faceauth.bin");

// The command takes no arguments: any argument is a usage error (exit 2), and every later failure
// exits 1.
int changePasswordCommand(Context& context)
{
    if (!context.arguments().isEmpty()) {
        Context::err(QStringLiteral("Usage: qeltvault change-password"));
        return 2;
    }
    VaultManager& vault = VaultManager::shared();
    // A missing vault is reported before any password is asked for.
    if (!vault.vaultExists()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::notFound));
        return 1;
    }
    // The current password under the lock-out, as every command asks for it; kept for the
    // change, which derives the old key from it again.
    QString current;
    // Each attempt runs under the shared lock-out; a password is kept in current only after
    // keyForPassword accepts it, and a rejected attempt returns that call's error.
    if (!Cli::tryMasterPassword(context, Cli::sharedLockout(), [&](const QString& password) -> Status {
            auto key = vault.keyForPassword(password);
            if (!key)
                return key.error();
            current = password;
            return {};
        }))
        return 1;
    // Asked twice, on the terminal and from standard input alike.
    auto next = context.readPassword(QStringLiteral("New master password: "));
    // The repeat is only asked when the first prompt produced a line.
    auto again = next ? context.readPassword(QStringLiteral("Repeat the new master password: ")) : std::nullopt;
    // wipeAll is called on every path from here on, success included, so none of the three
    // plaintext passwords outlives the command.
    const auto wipeAll = [&] {
        secureWipe(current);
        if (next)
            secureWipe(*next);
        if (again)
            secureWipe(*again);
    };
    if (!next || !again) {
        wipeAll();
        return 1;
    }
    // A text from newPasswordProblem means the new pair is refused before anything in the vault is
    // touched.
    if (const auto problem = PasswordChange::newPasswordProblem(*next, *again)) {
        wipeAll();
        Context::err(*problem);
        return 1;
    }

    PasswordChange::Options options;
    // The removal callback does nothing when no vault directory is known, and a failed remove is
    // ignored.
    options.keyCopies = PasswordChange::standardKeyCopies(KeychainManager::shared(), BackupKeyStore::shared(), [&vault] {
        if (const auto directory = vault.getVaultDirectory())
            (void)QFile::remove(QDir(*directory).filePath(kFaceEnrollment));
    });
    PasswordChange change(vault, DatabaseManager::shared(), BackupManager::shared(), options);
    auto changed = change.change(current, *next, *again, Context::percentProgress(QStringLiteral("Sealing the vault with the new password…")));
    // The progress line is ended before any result or error text is printed.
    Context::endProgress();
    wipeAll();
    if (!changed) {
        Context::err(changed.error().message());
        return 1;
    }
    // The result message is split into its paragraphs, and each paragraph is printed as one line.
    for (const QString& line : changed->message().split(QStringLiteral("\n\n")))
        Context::out(line);
    return 0;
}

const Cli::Registrar registerChangePassword(
    { QStringLiteral("change-password"), QStringLiteral("change-password"),
      QStringLiteral("Changes the master password: asks for the current one and the new one twice (with --password-stdin, "
                     "three lines), then seals the whole vault again under the new password."),
      changePasswordCommand });

} // namespace
