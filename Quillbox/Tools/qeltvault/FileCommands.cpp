// Item commands: import, ls, mkdir, rename, mv, favorite, trash, restore, rm, empty-trash,
// export, verify, stats.
#include "Cli.h"
#include "ExportTarget.h"
#include "TerminalText.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/ItemPath.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QFileInfo>
#include <QObject>

#include <cmath>

using namespace Quillbox;
using Cli::Context;

namespace {

FileManagerService& service()
{
    return FileManagerService::shared();
}

DatabaseManager& database()
{
    return DatabaseManager::shared();
}

// Checks the argument count; prints the usage line when it is wrong.
bool expectArguments(const Context& context, qsizetype minimum, qsizetype maximum, const char* usage)
{
    // Any argument left that starts with "--" is an unknown option, so a command must take its
    // flags and options before this check. The count bounds are inclusive, and callers turn false
    // into exit status 2.
    const qsizetype count = context.arguments().size();
    for (const QString& argument : context.arguments()) {
        if (argument.startsWith(QLatin1StringView("--"))) {
            Context::err(QStringLiteral("Unknown option “%1”.").arg(Cli::terminalSafe(argument)));
            Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
            return false;
        }
    }
    if (count >= minimum && count <= maximum)
        return true;
    Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
    return false;
}

// The text may be an id or a path; the resolver's error message is printed when it fails.
std::optional<VaultObject> resolve(const QString& text)
{
    auto item = ItemPath::resolve(service(), database(), text);
    if (!item) {
        Context::err(item.error().message());
        return std::nullopt;
    }
    return *item;
}

// A folder given by id or path; absent text means the root.
bool resolveFolder(const std::optional<QString>& text, std::optional<QUuid>& folder)
{
    // Reset first, so both the root (absent text) and a failure leave `folder` empty.
    folder.reset();
    if (!text)
        return true;
    auto item = resolve(*text);
    if (!item)
        return false;
    if (!item->isFolder()) {
        Context::err(QStringLiteral("“%1” is not a folder.").arg(Cli::terminalSafe(*text)));
        return false;
    }
    folder = item->id;
    return true;
}

// Maps a status to exit code 0, or to 1 after printing its message.
int report(const Status& status)
{
    if (status)
        return 0;
    Context::err(status.error().message());
    return 1;
}

void printItems(const QList<VaultObject>& items)
{
    for (const VaultObject& item : items) {
        // One row per item: id, raw type, size in bytes and display name, escaped by outFields.
        Context::outFields({ uuidText(item.id), rawValue(item.type), QString::number(item.size), service().displayName(item) });
    }
}

int importCommand(Context& context)
{
    bool missing = false;
    const auto into = context.takeOption(QStringLiteral("--into"), &missing);
    // A missing --into value, no file, or an unknown option gives exit status 2.
    if (missing || !expectArguments(context, 1, std::numeric_limits<qsizetype>::max(), "import [--into FOLDER] FILE..."))
        return 2;
    // The vault is unlocked before --into is resolved, because resolving looks items up in the
    // vault.
    if (!Cli::unlockSharedVault(context))
        return 1;
    std::optional<QUuid> parent;
    if (!resolveFolder(into, parent))
        return 1;
    QStringList paths;
    for (const QString& argument : context.arguments())
        paths.append(QFileInfo(argument).absoluteFilePath());

    // The connection lives only as long as `guard`, which is destroyed on return, so the lambda
    // never runs with its by-reference locals gone.
    const QObject guard;
    int lastPercent = -1;
    QObject::connect(&service(), &FileManagerService::importProgressChanged, &guard, [&] {
        if (!service().isImporting())
            return;
        // floor keeps 0.999 at 99 rather than showing 100 early; 0.456 gives 45. The line is
        // redrawn only when the whole percentage changes.
        const int percent = static_cast<int>(std::floor(service().importProgress() * 100));
        if (percent != lastPercent) {
            lastPercent = percent;
            Context::progress(QStringLiteral("Importing… %1%").arg(percent));
        }
    });
    const ImportReport result = service().importFilesNow(paths, parent);
    Context::endProgress();

    Context::out(QStringLiteral("Imported %1 of %2 files.").arg(result.imported).arg(paths.size()));
    for (const QString& failure : result.failures)
        Context::err(QStringLiteral("Failed: ") + failure);
    for (const QString& warning : result.warnings)
        Context::err(QStringLiteral("Warning: ") + warning);
    // Warnings are printed but do not change the exit status; any failure makes it 1.
    return result.failures.isEmpty() ? 0 : 1;
}

int lsCommand(Context& context)
{
    const bool trash = context.takeFlag(QStringLiteral("--trash"));
    const bool favorites = context.takeFlag(QStringLiteral("--favorites"));
    const bool recent = context.takeFlag(QStringLiteral("--recent"));
    const char* usage = "ls [FOLDER] [--trash | --favorites | --recent]";
    // More than one of the three flags is a usage error (2); when expectArguments fails it has
    // already printed the usage.
    if (int(trash) + int(favorites) + int(recent) > 1 || !expectArguments(context, 0, 1, usage)) {
        if (int(trash) + int(favorites) + int(recent) > 1)
            Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
        return 2;
    }
    if ((trash || favorites || recent) && !context.arguments().isEmpty()) {
        Context::err(QStringLiteral("A folder cannot be combined with --trash, --favorites or --recent."));
        return 2;
    }
    if (!Cli::unlockSharedVault(context))
        return 1;
    // With no flag and no folder argument the listing is the top of the vault.
    Listing listing = trash ? Listing::trash() : favorites ? Listing::favorites() : recent ? Listing::recent() : Listing::folder();
    if (!context.arguments().isEmpty()) {
        std::optional<QUuid> folder;
        if (!resolveFolder(context.arguments().first(), folder))
            return 1;
        listing = Listing::folder(folder);
    }
    service().load(listing);
    // load() reports trouble through lastErrorMessage instead of a return value.
    if (auto message = service().lastErrorMessage()) {
        Context::err(*message);
        return 1;
    }
    printItems(service().items());
    return 0;
}

int mkdirCommand(Context& context)
{
    if (!expectArguments(context, 1, 1, "mkdir PATH"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    const QString path = context.arguments().first();
    // "a/b/c" resolves "a/b" and creates "c"; "c" (slash -1) and "/c" (slash 0) both create "c" at
    // the top of the vault without resolving a parent.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    std::optional<QUuid> parent;
    if (slash > 0 && !resolveFolder(path.left(slash), parent))
        return 1;
    auto created = service().createFolder(path.mid(slash + 1), parent);
    if (!created)
        return report(created.error());
    // Prints the new folder's id.
    Context::out(uuidText(created->id));
    return 0;
}

int renameCommand(Context& context)
{
    if (!expectArguments(context, 2, 2, "rename ITEM NEW-NAME"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    auto item = resolve(context.arguments().at(0));
    return item ? report(service().rename(*item, context.arguments().at(1))) : 1;
}

int mvCommand(Context& context)
{
    if (!expectArguments(context, 2, 2, "mv ITEM FOLDER"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    auto item = resolve(context.arguments().at(0));
    if (!item)
        return 1;
    // "/" names the top of the vault.
    const QString destination = context.arguments().at(1);
    std::optional<QUuid> folder;
    // Only an exact "/" means the top; anything else must resolve to a folder.
    if (destination != QLatin1StringView("/") && !resolveFolder(destination, folder))
        return 1;
    return report(service().moveItem(*item, folder));
}

int favoriteCommand(Context& context)
{
    if (!expectArguments(context, 1, 1, "favorite ITEM"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    auto item = resolve(context.arguments().first());
    if (!item)
        return 1;
    if (const int status = report(service().toggleFavorite(*item)); status != 0)
        return status;
    // The mark is read back after the toggle; if the row cannot be fetched, the item's old mark is
    // assumed to have flipped.
    auto row = database().fetchObject(item->id);
    const bool favorite = row && row->has_value() ? (*row)->isFavorite : !item->isFavorite;
    Context::out(favorite ? QStringLiteral("Marked as favourite.") : QStringLiteral("No longer a favourite."));
    return 0;
}

// Shared by trash, restore and rm: `operation` is the service method applied to the one resolved
// item.
int itemCommand(Context& context, const char* usage, Status (FileManagerService::*operation)(const VaultObject&))
{
    if (!expectArguments(context, 1, 1, usage))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    auto item = resolve(context.arguments().first());
    return item ? report((service().*operation)(*item)) : 1;
}

int trashCommand(Context& context)
{
    return itemCommand(context, "trash ITEM", &FileManagerService::moveToTrash);
}

int restoreCommand(Context& context)
{
    return itemCommand(context, "restore ITEM", &FileManagerService::restore);
}

int rmCommand(Context& context)
{
    return itemCommand(context, "rm ITEM", &FileManagerService::deletePermanently);
}

int emptyTrashCommand(Context& context)
{
    if (!expectArguments(context, 0, 0, "empty-trash"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    return report(service().emptyTrash());
}

int exportCommand(Context& context)
{
    const bool force = context.takeFlag(QStringLiteral("--force"));
    if (!expectArguments(context, 2, 2, "export [--force] ITEM DEST"))
        return 2;
    // The destination is checked before the password is asked for.
    auto target = Cli::ExportTarget::open(context.arguments().at(1));
    // An unusable destination fails here, before the vault is unlocked.
    if (!target)
        return report(target.error());
    if (!Cli::unlockSharedVault(context))
        return 1;
    auto item = resolve(context.arguments().at(0));
    if (!item)
        return 1;
    QString name;
    if (target->intoFolder()) {
        // Into a folder under the item's own name, which must be a plain file name.
        name = service().displayName(*item);
        // A name that checkName rejects or would change is refused, so the copy lands under
        // exactly the item's name.
        auto checked = FileManagerService::checkName(name);
        if (!checked || *checked != name) {
            Context::err(QStringLiteral("The item’s name cannot be used as a file name here; give the destination file name."));
            return 1;
        }
    }
    // For a file destination `name` stays empty, and stage() ignores it.
    auto written = target->stage(name, force);
    if (!written)
        return report(written.error());
    // On any early return the ExportTarget's destructor removes the private folder and whatever
    // partial copy is in it.
    if (const int status = report(service().exportFile(*item, *written)); status != 0)
        return status;
    if (const int status = report(target->commit()); status != 0)
        return status;
    // On success the final path is the only line on standard output.
    Context::out(Cli::terminalSafe(target->path()));
    return 0;
}

int verifyCommand(Context& context)
{
    if (!expectArguments(context, 0, 0, "verify"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    const IntegrityReport result = service().verifyIntegrity();
    Context::out(QStringLiteral("Checked %1 items and %2 file contents.").arg(result.objectsChecked).arg(result.payloadsChecked));
    for (const QString& failure : result.failures)
        Context::out(QStringLiteral("FAILED: ") + failure);
    return result.failures.isEmpty() ? 0 : 1;
}

int statsCommand(Context& context)
{
    if (!expectArguments(context, 0, 0, "stats"))
        return 2;
    if (!Cli::unlockSharedVault(context))
        return 1;
    const VaultStorageStats stats = service().storageStats();
    Context::out(QStringLiteral("Used bytes: %1").arg(stats.usedBytes));
    Context::out(QStringLiteral("Files: %1").arg(stats.fileCount));
    Context::out(QStringLiteral("Folders: %1").arg(stats.folderCount));
    return 0;
}

} // namespace

// Each registrar adds its command to registry() while static objects are built, before main runs;
// the order across source files is not fixed.
static Cli::Registrar importRegistrar({ QStringLiteral("import"), QStringLiteral("import [--into FOLDER] FILE..."),
                                        QStringLiteral("Encrypt files into the vault and securely remove the originals; exit 1 if any failed."),
                                        importCommand });
static Cli::Registrar lsRegistrar({ QStringLiteral("ls"), QStringLiteral("ls [FOLDER] [--trash | --favorites | --recent]"),
                                    QStringLiteral("List items: id, kind, size and name, tab-separated."), lsCommand });
static Cli::Registrar mkdirRegistrar({ QStringLiteral("mkdir"), QStringLiteral("mkdir PATH"),
                                       QStringLiteral("Create a folder (the last name of PATH, inside the folder the rest names)."),
                                       mkdirCommand });
static Cli::Registrar renameRegistrar({ QStringLiteral("rename"), QStringLiteral("rename ITEM NEW-NAME"), QStringLiteral("Rename an item."),
                                        renameCommand });
static Cli::Registrar mvRegistrar({ QStringLiteral("mv"), QStringLiteral("mv ITEM FOLDER"),
                                    QStringLiteral("Move an item and everything in it into FOLDER (\"/\" for the top of the vault)."),
                                    mvCommand });
static Cli::Registrar favoriteRegistrar({ QStringLiteral("favorite"), QStringLiteral("favorite ITEM"),
                                          QStringLiteral("Toggle an item's favourite mark."), favoriteCommand });
static Cli::Registrar trashRegistrar({ QStringLiteral("trash"), QStringLiteral("trash ITEM"),
                                       QStringLiteral("Move an item and everything in it to the trash."), trashCommand });
static Cli::Registrar restoreRegistrar({ QStringLiteral("restore"), QStringLiteral("restore ITEM"),
                                         QStringLiteral("Take an item and everything in it out of the trash."), restoreCommand });
static Cli::Registrar rmRegistrar({ QStringLiteral("rm"), QStringLiteral("rm ITEM"),
                                    QStringLiteral("Delete an item and everything in it permanently."), rmCommand });
static Cli::Registrar emptyTrashRegistrar({ QStringLiteral("empty-trash"), QStringLiteral("empty-trash"),
                                            QStringLiteral("Delete everything in the trash permanently."), emptyTrashCommand });
static Cli::Registrar exportRegistrar({ QStringLiteral("export"), QStringLiteral("export [--force] ITEM DEST"),
                                        QStringLiteral("Write a decrypted copy of a file to DEST (a file, or a folder to keep the name)."),
                                        exportCommand });
static Cli::Registrar verifyRegistrar({ QStringLiteral("verify"), QStringLiteral("verify"),
                                        QStringLiteral("Check every name and file content; exit 1 on any failure."), verifyCommand });
static Cli::Registrar statsRegistrar({ QStringLiteral("stats"), QStringLiteral("stats"),
                                       QStringLiteral("Show the storage used and the number of files and folders."), statsCommand });
