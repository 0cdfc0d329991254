// Vault-level commands: create, check-password, info.
#include "Cli.h"
#include "Quillbox/Core/common/PlatformWords.h"
#include "TerminalText.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/store/VaultObject.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>

using namespace Quillbox;
using Cli::Context;

namespace {

// Names only the first leftover argument, passed through terminalSafe so that a control character
// in it cannot act on the terminal. The caller then returns 2.
bool rejectExtraArguments(const Context& context)
{
    if (context.arguments().isEmpty())
        return false;
    Context::err(QStringLiteral("Unexpected argument “%1”.").arg(Cli::terminalSafe(context.arguments().first())));
    return true;
}

// Both checks run before the password prompt. A missing vault directory or an existing vault fails
// with status 1 without asking for anything.
int create(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    VaultManager& vault = VaultManager::shared();
    if (!vault.getVaultDirectory()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::directoryNotFound));
        return 1;
    }
    if (vault.vaultExists()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::alreadyExists));
        return 1;
    }
    auto password = context.readNewPassword();
    if (!password)
        return 1;
    // The progress line appears only when standard output is a terminal, so piped output carries
    // just the result line. endProgress() is still called in every case.
    if (Context::stdoutIsTerminal())
        Context::progress(QStringLiteral("Deriving the master key…"));
    const Status created = vault.createVault(*password);
    // The password is wiped straight after createVault() and before its result is checked, so
    // neither outcome leaves a copy here.
    secureWipe(*password);
    Context::endProgress();
    if (!created) {
        Context::err(created.error().message());
        return 1;
    }
    Context::out(QStringLiteral("Vault created in %1").arg(Cli::terminalSafe(*vault.getVaultDirectory())));
    return 0;
}

int checkPassword(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    if (!Cli::checkVaultPassword(context))
        return 1;
    Context::out(QStringLiteral("Password correct"));
    return 0;
}

// Uses ISO 8601 in UTC with milliseconds, so the output does not depend on the local time zone.
QString isoTime(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Prints the folder and whether a vault exists, and stops there with status 0 when there is none.
// Otherwise it reads vault.json, bounded by kManifestSizeLimit; a read or parse failure gives
// status 1 after those two lines.
int info(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    VaultManager& vault = VaultManager::shared();
    const auto directory = vault.getVaultDirectory();
    Context::out(QStringLiteral("Vault folder: %1")
                     .arg(directory ? Cli::terminalSafe(QDir::toNativeSeparators(*directory)) : QStringLiteral("(none)")));
    const bool exists = vault.vaultExists();
    Context::out(QStringLiteral("Vault exists: %1").arg(exists ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!exists)
        return 0;
    auto json = FileUtil::readAll(QDir(*directory).filePath(QStringLiteral("vault.json")), kManifestSizeLimit);
    if (!json) {
        Context::err(json.error().message());
        return 1;
    }
    auto manifest = VaultManifest::fromJson(*json);
    if (!manifest) {
        Context::err(manifest.error().message());
        return 1;
    }
    const KDFParameters& kdf = manifest->kdfParams;
    Context::out(QStringLiteral("Vault ID: %1").arg(uuidText(manifest->vaultID)));
    // Text fields from the manifest go through terminalSafe. Numbers, times and the ID are printed
    // unchanged.
    Context::out(QStringLiteral("Version: %1").arg(Cli::terminalSafe(manifest->version)));
    Context::out(QStringLiteral("Created: %1").arg(isoTime(manifest->createdAt)));
    Context::out(QStringLiteral("Last modified: %1").arg(isoTime(manifest->lastModified)));
    Context::out(QStringLiteral("Key derivation: %1, %2 iterations, %3-byte salt, %4-byte key")
                     .arg(Cli::terminalSafe(kdf.algorithm))
                     .arg(kdf.iterations)
                     .arg(kdf.saltLength)
                     .arg(kdf.keyLength));
    Context::out(QStringLiteral("Encryption version: %1").arg(manifest->encryptionVersion));
    Context::out(QStringLiteral("Recovery configured: %1").arg(manifest->recoveryConfigured ? QStringLiteral("yes") : QStringLiteral("no")));
    Context::out(platformText(QStringLiteral("Touch ID enabled: %1")).arg(manifest->touchIDEnabled ? QStringLiteral("yes") : QStringLiteral("no")));
    return 0;
}

} // namespace

// Each Registrar is a file-scope static, so these commands are registered during static
// initialisation.
static Cli::Registrar createCommand({ QStringLiteral("create"), QStringLiteral("create [--password-stdin]"),
                                      QStringLiteral("Create a new vault (master password of at least 12 characters)."), create });
static Cli::Registrar checkCommand({ QStringLiteral("check-password"), QStringLiteral("check-password [--password-stdin]"),
                                     QStringLiteral("Check the master password without unlocking; exit 1 if it is wrong."),
                                     checkPassword });
static Cli::Registrar infoCommand({ QStringLiteral("info"), QStringLiteral("info"),
                                    QStringLiteral("Show the vault folder, whether a vault exists, and its manifest."), info });
