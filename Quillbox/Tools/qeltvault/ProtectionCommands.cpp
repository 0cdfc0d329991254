// Deletion protection: protection on|off|status|set-phrase. Acts for the bundle this tool
// sits in (Contents/MacOS/qeltvault): that bundle is the one the guardian protects.
#include "Cli.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/deletion/DeletionPhrase.h"
#include "Quillbox/Features/deletion/DeletionProtection.h"

#include <QFileInfo>

using namespace Quillbox;
using Cli::Context;

namespace {

// The same usage text goes to usage() and to the registered command entry, so the help listing and
// the error messages say the same thing.
const char* const kUsage = "protection on|off|status|set-phrase [--default]";

// Prints the usage line on standard error and returns 2, the exit status for a badly formed
// command line, so a caller can write `return usage();`.
int usage()
{
    Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(kUsage)));
    return 2;
}

// Returns true when the sub-command got arguments it does not take, after naming the first
// leftover one and printing the usage; each handler then returns 2. Only an empty list is
// accepted.
bool rejectExtraArguments(const Context& context)
{
    if (context.arguments().isEmpty())
        return false;
    Context::err(QStringLiteral("Unexpected argument “%1”.").arg(context.arguments().first()));
    usage();
    return true;
}

// Gives one status line for the recovery phrase; in the default case it also tells the user how to
// replace it.
QString phraseLine(const DeletionPhrase& phrase)
{
    return phrase.isDefault() ? QStringLiteral("Recovery phrase: built-in default (anyone who knows it can authorise a deletion; "
                                               "set your own with “qeltvault protection set-phrase”)")
                              : QStringLiteral("Recovery phrase: your own");
}

// The switch has no default. Mechanism::none falls out of it to the final return, so none and any
// value not listed both read "none".
QString mechanismText(DeletionProtection::Mechanism mechanism)
{
    switch (mechanism) {
    case DeletionProtection::Mechanism::systemdUnit:
        return QStringLiteral("systemd user unit");
    case DeletionProtection::Mechanism::autostart:
        return QStringLiteral("autostart entry");
    case DeletionProtection::Mechanism::none:
        break;
    }
    return QStringLiteral("none");
}

// The phrase file sits beside the vault. When no vault directory is known, the standard support
// directory of the deletion paths is used instead, so status and set-phrase still work without a
// vault.
DeletionPhrase vaultPhrase()
{
    return DeletionPhrase(VaultManager::shared().getVaultDirectory().value_or(DeletionPaths::standard().supportDirectory));
}

// The support check comes first, then the vault unlock, then enable(). An unsupported copy fails
// before the password is asked for, and nothing is installed until the password is accepted.
int turnOn(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    DeletionProtection& protection = DeletionProtection::shared();
    // Before the password: a copy outside a bundle cannot install anything.
    if (!protection.isSupported()) {
        Context::err(ErrorTraits<DeletionProtectionError>::describe(DeletionProtectionError::unsupported));
        return 1;
    }
    if (!Cli::unlockSharedVault(context))
        return 1;
    Context::progress(QStringLiteral("Installing the deletion guardian…"));
    const Status enabled = protection.enable();
    Context::endProgress();
    if (!enabled) {
        Context::err(enabled.error().message());
        return 1;
    }
    // Any mechanism other than the systemd unit is reported as the autostart entry.
    Context::out(protection.mechanism() == DeletionProtection::Mechanism::systemdUnit
                     ? QStringLiteral("Deletion protection is on. The guardian runs as a systemd user service.")
                     : QStringLiteral("Deletion protection is on. The guardian starts from an autostart entry at login."));
    // This is a hint only: the guardian is on either way and the exit status stays 0.
    if (vaultPhrase().isDefault())
        Context::out(QStringLiteral("The built-in recovery phrase is active; set your own with “qeltvault protection set-phrase”."));
    return 0;
}

int turnOff(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    // Like the settings switch, which is only reachable with the vault unlocked. Without
    // a vault there is nothing to protect and nothing to ask.
    if (VaultManager::shared().vaultExists() && !Cli::checkVaultPassword(context))
        return 1;
    // The keyring is asked before and after disable(true). The two answers pick one of three
    // messages: no key before, key still there, or key removed. The exit status is 0 in all three
    // cases.
    BackupKeyStore& keys = BackupKeyStore::shared();
    const bool hadKey = keys.hasKey();
    DeletionProtection::shared().disable(true);
    if (!hadKey)
        Context::out(QStringLiteral("Deletion protection is off."));
    else if (keys.hasKey())
        Context::out(QStringLiteral("Deletion protection is off. The backup key could not be removed from the keyring."));
    else
        Context::out(QStringLiteral("Deletion protection is off. The backup key was removed from the keyring."));
    return 0;
}

// Gives a read-only report that asks for no password. It prints the state, the start mechanism
// with its file, the guardian process, the protected paths, this bundle, the backup key and the
// phrase, in that order.
int status(Context& context)
{
    if (rejectExtraArguments(context))
        return 2;
    DeletionProtection& protection = DeletionProtection::shared();
    Context::out(QStringLiteral("Deletion protection: %1").arg(protection.isEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    const auto mechanism = protection.mechanism();
    QString start = mechanismText(mechanism);
    if (mechanism == DeletionProtection::Mechanism::systemdUnit)
        start += QStringLiteral(" (") + protection.paths().unitURL() + QLatin1Char(')');
    else if (mechanism == DeletionProtection::Mechanism::autostart)
        start += QStringLiteral(" (") + protection.paths().autostartURL() + QLatin1Char(')');
    Context::out(QStringLiteral("Guardian start: ") + start);
    QString process = QStringLiteral("not running");
    // The pid alone is printed when the process table has no entry for it or the entry has no
    // arguments. Otherwise the first argument follows in brackets.
    if (const auto pid = protection.guardianProcess()) {
        process = QString::number(*pid);
        if (const auto found = LinuxProcessControl::find(*pid); found && !found->arguments.isEmpty())
            process += QStringLiteral(" (") + found->arguments.first() + QLatin1Char(')');
    }
    Context::out(QStringLiteral("Guardian process: ") + process);
    if (const auto config = protection.config()) {
        // Gone means the guardian is (or soon will be) asking for the deletion challenge.
        const auto missing = [](const QString& path) {
            return QFileInfo::exists(path) ? QString() : QStringLiteral(" (missing)");
        };
        Context::out(QStringLiteral("Protected app: ") + config->appPath + missing(config->appPath));
        if (config->projectPath)
            Context::out(QStringLiteral("Protected project folder: ") + *config->projectPath + missing(*config->projectPath));
    }
    if (const auto bundle = protection.runningBundle())
        Context::out(QStringLiteral("This bundle: ") + *bundle);
    else
        Context::out(QStringLiteral("This bundle: (none: this copy does not run from an app bundle)"));
    Context::out(QStringLiteral("Backup key: %1").arg(BackupKeyStore::shared().hasKey() ? QStringLiteral("stored in the keyring")
                                                                                        : QStringLiteral("not stored")));
    Context::out(phraseLine(vaultPhrase()));
    return 0;
}

int setPhrase(Context& context)
{
    // The flag is taken out before the extra-argument check, so "--default" does not count as an
    // unexpected argument.
    const bool toDefault = context.takeFlag(QStringLiteral("--default"));
    if (rejectExtraArguments(context))
        return 2;
    // Both branches need the vault password, including the reset to the default.
    if (!Cli::checkVaultPassword(context))
        return 1;
    DeletionPhrase phrase = vaultPhrase();
    if (toDefault) {
        phrase.resetToDefault();
        // Success is judged by asking isDefault() again after the reset. If the phrase file is
        // still there, the reset is reported as failed with its path.
        if (!phrase.isDefault()) {
            Context::err(QStringLiteral("The recovery phrase file could not be removed: ") + phrase.path());
            return 1;
        }
        Context::out(QStringLiteral("The built-in recovery phrase is active again."));
        return 0;
    }
    auto first = context.readPassword(QStringLiteral("New recovery phrase: "));
    if (!first)
        return 1;
    if (!context.passwordFromStdin()) {
        auto second = context.readPassword(QStringLiteral("Repeat the recovery phrase: "));
        // Every early return after the first read wipes the copies it still holds. Here only the
        // first copy exists, because the second read failed.
        if (!second) {
            secureWipe(*first);
            return 1;
        }
        const bool same = *first == *second;
        secureWipe(*second);
        if (!same) {
            secureWipe(*first);
            Context::err(QStringLiteral("The phrases do not match."));
            return 1;
        }
    }
    // The length is checked after the comparison, so a mismatch is reported first. The minimum
    // counts UTF-16 units, as QString::size() does.
    if (first->size() < DeletionPhrase::kMinimumLength) {
        secureWipe(*first);
        Context::err(QStringLiteral("The recovery phrase must be at least %1 characters long.").arg(DeletionPhrase::kMinimumLength));
        return 1;
    }
    Context::progress(QStringLiteral("Deriving the phrase's reference…"));
    const Status stored = phrase.setPhrase(*first);
    // The phrase is wiped right after setPhrase() and before its result is examined, so no copy is
    // left here on either outcome.
    secureWipe(*first);
    Context::endProgress();
    if (!stored) {
        Context::err(stored.error().message());
        return 1;
    }
    Context::out(QStringLiteral("Your recovery phrase is set. Only a salted derivation of it is stored, in ") + phrase.path());
    return 0;
}

// Splits off the action word and hands the remaining arguments to a new Context for the handler.
// An empty list prints the usage and returns 2; so does an unknown action, after it is named.
int protectionCommand(Context& context)
{
    QStringList arguments = context.arguments();
    if (arguments.isEmpty())
        return usage();
    const QString action = arguments.takeFirst();
    // The sub-command's own context; "--password-stdin" may come before or after it.
    if (context.passwordFromStdin())
        arguments.append(QStringLiteral("--password-stdin"));
    Context sub(arguments);
    if (action == QLatin1StringView("on"))
        return turnOn(sub);
    if (action == QLatin1StringView("off"))
        return turnOff(sub);
    if (action == QLatin1StringView("status"))
        return status(sub);
    if (action == QLatin1StringView("set-phrase"))
        return setPhrase(sub);
    Context::err(QStringLiteral("Unknown protection command “%1”.").arg(action));
    return usage();
}

// This is a static object in the anonymous namespace, so the command is registered during static
// initialisation and is reached only through the registry.
const Cli::Registrar registerProtection(
    { QStringLiteral("protection"), QString::fromLatin1(kUsage),
      QStringLiteral("Deletion protection for the app bundle this tool belongs to: turn the guardian on or off, show its state, "
                     "or set your own recovery phrase (typed twice; --default goes back to the built-in one)."),
      protectionCommand });

} // namespace
