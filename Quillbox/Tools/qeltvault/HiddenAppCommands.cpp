// Hidden-app commands: hide-app, hidden-apps, launch-app, restore-app, delete-app,
// recover-app. The same operations, rules and texts as the application's screen.
#include "Cli.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/platform/Workspace.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsError.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"

#include <QFileInfo>
#include <QLocale>

using namespace Quillbox;
using Cli::Context;

namespace {

// Platform holds the Linux implementations that the hidden-apps service is built from; it is only
// created as a function-local static inside service(), so these members last as long as the
// service.
struct Platform {
    PkexecAdministratorRunner administrator;
    LinuxWorkspace workspace;
    DesktopEntryLaunchServices launchServices;
    LinuxFileFlags flags;
    LinuxTrash trash;
};

// Both statics are built on the first call, the platform first because the service's constructor
// reads its members; after that every command in this file works through the same service and the
// shared vault manager.
HiddenAppsService& service()
{
    static Platform platform;
    static HiddenAppsService instance(VaultManager::shared(), HiddenAppsPlatform { platform.administrator, platform.workspace,
                                                                                   platform.launchServices, platform.flags, platform.trash });
    return instance;
}

// Any argument still starting with "--" is refused as an unknown option before the count is
// checked, so "hide-app --force x" fails on the option, not the count; on failure the usage line
// is printed and false comes back, which every caller turns into exit status 2.
bool expectArguments(const Context& context, qsizetype count, const char* usage)
{
    for (const QString& argument : context.arguments()) {
        if (argument.startsWith(QLatin1StringView("--"))) {
            Context::err(QStringLiteral("Unknown option “%1”.").arg(argument));
            Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
            return false;
        }
    }
    if (context.arguments().size() == count)
        return true;
    Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
    return false;
}

// An entry by its identifier, or by its display name when exactly one app has it.
std::optional<HiddenAppEntry> resolve(const QString& text)
{
    // A vault that cannot be read prints the loader's message and yields nullopt; the calling
    // command then exits 1 without printing anything more.
    auto entries = service().loadEntries();
    if (!entries) {
        Context::err(entries.error().message());
        return std::nullopt;
    }
    // When the text parses as an identifier, only identifiers are compared; display names are
    // compared only when it does not parse, so an app whose display name looks like an identifier
    // can only be reached by its identifier.
    const auto id = parseCanonicalId(text);
    std::vector<HiddenAppEntry> matches;
    for (const HiddenAppEntry& entry : *entries) {
        if ((id && entry.id == *id) || (!id && entry.displayName == text))
            matches.push_back(entry);
    }
    // Exactly one match is needed: none gives the "No hidden app" message, and two or more (two
    // apps sharing a display name) asks for the identifier instead.
    if (matches.size() == 1)
        return matches.front();
    Context::err(matches.empty() ? QStringLiteral("No hidden app is called “%1”.").arg(text)
                                 : QStringLiteral("More than one hidden app is called “%1”; give its identifier.").arg(text));
    return std::nullopt;
}

// Operational failures print the error's own message and exit 1, which keeps them apart from usage
// errors, which exit 2.
int fail(const Error& error)
{
    Context::err(error.message());
    return 1;
}

// A running app is only asked to quit (its unsaved work may go) when the command says so.
const QString quitRunningFlag = QStringLiteral("--quit-running");

// Without the flag, an app with a running copy is refused rather than asked to quit.
RunningCopies runningCopies(Context& context)
{
    return context.takeFlag(quitRunningFlag) ? RunningCopies::quit : RunningCopies::refuse;
}

// Only appRunning gets the added advice naming the flag; every other error is passed to fail. Both
// paths return 1.
int failOperation(const Error& error)
{
    if (error.is(HiddenAppsError::appRunning)) {
        Context::err(error.message() + QStringLiteral(" Nothing was changed. Quit it first, or give ") + quitRunningFlag
                     + QStringLiteral(" to have it asked to quit (anything not saved in it may be lost)."));
        return 1;
    }
    return fail(error);
}

int hideApp(Context& context)
{
    // The flag is read before expectArguments, which would otherwise refuse "--quit-running" as an
    // unknown option.
    const RunningCopies running = runningCopies(context);
    if (!expectArguments(context, 1, "hide-app [--quit-running] PATH") || !Cli::unlockSharedVault(context))
        return 2;
    // The path is passed as typed; resolve is not used here because the app is not in the list
    // yet.
    auto entry = service().hideApp(context.arguments().first(), running);
    if (!entry)
        return failOperation(entry.error());
    Context::out(entry->displayName + QStringLiteral(" is now hidden. Launch it from this list."));
    Context::outFields({ canonicalIdText(entry->id), entry->displayName });
    return 0;
}

int listApps(Context& context)
{
    if (!expectArguments(context, 0, "hidden-apps") || !Cli::unlockSharedVault(context))
        return 2;
    auto entries = service().loadEntries();
    if (!entries)
        return fail(entries.error());
    // The C locale makes the size column the same under every user locale; with SI units and one
    // decimal, 1500000 bytes prints as "1.5 MB".
    const QLocale locale = QLocale::c();
    for (const HiddenAppEntry& entry : *entries) {
        // Each row has six fields in the order that the hidden-apps help text gives; a recoverable
        // bundle below fills only the state and path fields, so the path stays the last column.
        Context::outFields({ canonicalIdText(entry.id), service().isMissing(entry) ? QStringLiteral("missing") : QStringLiteral("hidden"),
                             entry.displayName, entry.version.value_or(QString()),
                             locale.formattedDataSize(entry.sizeBytes, 1, QLocale::DataSizeSIFormat), entry.originalPath });
    }
    // Left behind by an interrupted operation: kept, so the user can take them back.
    for (const QString& bundle : service().recoverableBundles())
        Context::outFields({ QString(), QStringLiteral("recoverable"), QString(), QString(), QString(), bundle });
    return 0;
}

int launchApp(Context& context)
{
    if (!expectArguments(context, 1, "launch-app NAME|ID") || !Cli::unlockSharedVault(context))
        return 2;
    // resolve has already printed why it failed, so the command only sets the exit status.
    const auto entry = resolve(context.arguments().first());
    if (!entry)
        return 1;
    // Launching takes no RunningCopies, so its errors go through fail rather than failOperation.
    if (Status launched = service().launch(*entry); !launched)
        return fail(launched.error());
    return 0;
}

int restoreApp(Context& context)
{
    const RunningCopies running = runningCopies(context);
    // Two arguments: the app's name or identifier first, then the destination folder.
    if (!expectArguments(context, 2, "restore-app [--quit-running] NAME|ID FOLDER") || !Cli::unlockSharedVault(context))
        return 2;
    const auto entry = resolve(context.arguments().first());
    if (!entry)
        return 1;
    auto restored = service().restore(*entry, context.arguments().at(1), running);
    if (!restored)
        return failOperation(restored.error());
    // restore returns the restored path, and absolutePath reduces it to the folder holding it, so
    // "/home/u/Apps/Foo.AppImage" is reported as "/home/u/Apps".
    Context::out(entry->displayName + QStringLiteral(" was restored to ") + QFileInfo(*restored).absolutePath() + QLatin1Char('.'));
    return 0;
}

int deleteApp(Context& context)
{
    const RunningCopies running = runningCopies(context);
    if (!expectArguments(context, 1, "delete-app [--quit-running] NAME|ID") || !Cli::unlockSharedVault(context))
        return 2;
    const auto entry = resolve(context.arguments().first());
    if (!entry)
        return 1;
    if (Status deleted = service().deleteApp(*entry, running); !deleted)
        return failOperation(deleted.error());
    Context::out(entry->displayName + QStringLiteral(" was moved to the Trash."));
    return 0;
}

// Each Registrar is built during static initialisation with a name, a usage line, a help text and
// a handler; the usage strings here repeat the ones passed to expectArguments, so the two must be
// changed together.
const Cli::Registrar registerHide({ QStringLiteral("hide-app"), QStringLiteral("hide-app [--quit-running] PATH"),
                                    QStringLiteral("Move an app bundle (.app) or AppImage into the vault; a launch gate takes its place. "
                                                   "A running app is turned away unless --quit-running asks it to quit."),
                                    hideApp });

int recoverApp(Context& context)
{
    if (!expectArguments(context, 1, "recover-app PATH") || !Cli::unlockSharedVault(context))
        return 2;
    // recover takes the bundle path as typed, normally one that hidden-apps lists as recoverable;
    // on success it reports the same lines as hide-app.
    auto entry = service().recover(context.arguments().first());
    if (!entry)
        return fail(entry.error());
    Context::out(entry->displayName + QStringLiteral(" is now hidden. Launch it from this list."));
    Context::outFields({ canonicalIdText(entry->id), entry->displayName });
    return 0;
}

const Cli::Registrar registerList({ QStringLiteral("hidden-apps"), QStringLiteral("hidden-apps"),
                                    QStringLiteral("List hidden apps: id, state, name, version, size, original path."), listApps });
const Cli::Registrar registerLaunch({ QStringLiteral("launch-app"), QStringLiteral("launch-app NAME|ID"),
                                      QStringLiteral("Start a hidden app (a running one is only brought forward)."), launchApp });
const Cli::Registrar registerRestore({ QStringLiteral("restore-app"), QStringLiteral("restore-app [--quit-running] NAME|ID FOLDER"),
                                       QStringLiteral("Put a hidden app back into FOLDER (running: as for hide-app)."), restoreApp });
const Cli::Registrar registerDelete({ QStringLiteral("delete-app"), QStringLiteral("delete-app [--quit-running] NAME|ID"),
                                      QStringLiteral("Move a hidden app to the Trash and remove it from the vault (running: as for hide-app)."),
                                      deleteApp });
const Cli::Registrar registerRecover({ QStringLiteral("recover-app"), QStringLiteral("recover-app PATH"),
                                       QStringLiteral("Take a bundle that hidden-apps lists as recoverable back into the list of hidden apps."),
                                       recoverApp });

} // namespace
