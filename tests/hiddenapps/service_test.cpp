// Hiding, gates, restoring, deleting and launching, on synthetic bundles with fakes for
// the desktop and a recording stand-in for pkexec.
#include "HiddenAppsFixture.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/MimeAppsList.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsError.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"
#include "Quillbox/Features/hiddenapps/LaunchLinkSetup.h"
#include "Quillbox/Core/platform/Trash.h"

#include <QProcess>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

class HidingTest : public HiddenAppsFixture {
protected:
    // Loads the catalogue as saved on disk, decrypted with the vault's master key. The result is
    // dereferenced without a check, so tests call this only where the manifest is expected to
    // load.
    std::vector<HiddenAppEntry> catalogue() { return *HiddenAppsCatalogue::load(vault.directory(), *vault.vault->getMasterKey()); }
    // Builds the path of the entry's stored item inside the hidden-apps folder. As the first test
    // asserts, storedFolderName is the entry's canonical id text plus ".app", so the display name
    // never appears in it.
    QString stored(const HiddenAppEntry& entry) { return hiddenAppsFolder() + QLatin1Char('/') + entry.storedFolderName; }
};

// One hide traced end to end: the stored copy, the catalogue entry, the gate at the original path,
// the flags, the desktop-entry calls and the refusal of a second hide.
TEST_F(HidingTest, BundleIsRenamedInAndTheGateTakesItsPlace)
{
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
    // Measured before the hide, because afterwards the original path is only a link to the gate.
    // The entry's sizeBytes must equal this figure.
    const qint64 size = FileMoves::directorySize(app);
    // Called without a RunningCopies argument. The fake workspace lists no processes here, so the
    // running-copies check does not come into play.
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    const HiddenAppEntry& entry = *hidden;
    EXPECT_EQ(entry.displayName, QStringLiteral("Demo"));
    EXPECT_EQ(entry.version, QStringLiteral("2.1"));
    EXPECT_EQ(entry.bundleIdentifier, QStringLiteral("org.example.demo"));
    // The stored name depends only on the entry's id. Two bundles with the same display name
    // therefore get different stored folders.
    EXPECT_EQ(entry.storedFolderName, canonicalIdText(entry.id) + QStringLiteral(".app"));
    EXPECT_EQ(entry.originalPath, app);
    EXPECT_EQ(entry.sizeBytes, size);
    EXPECT_TRUE(QFileInfo(stored(entry) + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
    // Equality compares whole entries, so the saved catalogue must hold exactly this one entry
    // with every field the hide returned.
    EXPECT_EQ(catalogue(), std::vector<HiddenAppEntry> { entry });

    // The gate: a link at the original place, the gate bundle with the program and the
    // app's own executable name leading to it.
    const QString gate = LaunchGates::gatewayBundlePath(entry, vault.directory());
    // The original location is now a symlink that resolves to the gate bundle in the vault, not to
    // the stored app.
    EXPECT_EQ(LaunchGates::symlinkTarget(app), gate);
    EXPECT_TRUE(LaunchGates::isGatewayLink(entry, vault.directory()));
    // The gate bundle is named after the lowercase id without braces, plus ".app". This gives each
    // hidden app its own gate.
    EXPECT_TRUE(gate.endsWith(entry.id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".app")));
    // The gate's program is a small shell script in the gate bundle. Its bytes are compared
    // exactly below, so any change to the script's wording must be made here too.
    const QByteArray program = *FileUtil::readAll(gate + QStringLiteral("/Contents/MacOS/QELTGate"));
    // The script does not run the hidden app. It only passes a launch URL with the entry's
    // canonical id to xdg-open, which reaches the scheme handler that the last test registers in
    // mimeapps.list.
    EXPECT_EQ(program, QByteArray("#!/bin/sh\n# QELT Vault launch gate. Authentication happens in the vault before the\n"
                                  "# hidden app is started; this file only asks QELT Vault to open it.\nexec xdg-open \"qeltvault://launch?app=")
                  + canonicalIdText(entry.id).toUtf8() + "\"");
    // Both sides are resolved to canonical paths. Anything that still starts the old executable
    // path, Contents/MacOS/Demo, reaches the gate program through the link.
    EXPECT_EQ(QFileInfo(app + QStringLiteral("/Contents/MacOS/Demo")).canonicalFilePath(), QFileInfo(gate + QStringLiteral("/Contents/MacOS/QELTGate")).canonicalFilePath());
    // Reads the gate bundle's own Info.plist, which the gate has in place of the app's.
    const auto plist = BundleInfo::read(gate);
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->executableName(), QStringLiteral("QELTGate"));
    // The gate has its own bundle identifier, a fixed prefix plus the lowercase id, so it is never
    // mistaken for the hidden app's identifier.
    EXPECT_EQ(plist->bundleIdentifier(), QStringLiteral("com.qelt.vault.gate.") + entry.id.toString(QUuid::WithoutBraces).toLower());
    // The fake flags must record three hidden items: the link at the original path, the gate
    // bundle and the stored copy.
    EXPECT_TRUE(flags.isHidden(app));
    EXPECT_TRUE(flags.isHidden(gate));
    EXPECT_TRUE(flags.isHidden(stored(entry)));
    // The fake records each call as its flag and path. The list is compared whole, so this checks
    // two "-u" calls, first for the original path and then for the stored copy, and no other call.
    EXPECT_EQ(launchServices.calls, (QStringList { QStringLiteral("-u ") + app, QStringLiteral("-u ") + stored(entry) }));
    EXPECT_TRUE(trash->trashed.isEmpty()); // a rename, nothing trashed

    // Hiding it again through the gate link is refused.
    EXPECT_TRUE(service->hideApp(app).error().is(HiddenAppsError::alreadyHidden));
}

// Each refusal must happen before anything is moved, flagged or reported to the desktop. The
// checks after the loop confirm that no state changed.
TEST_F(HidingTest, ChecksRefuseBeforeAnythingChanges)
{
    // The folder name is ordinary. What makes the service answer cannotHideSelf is the bundle
    // identifier, the same one whose desktop file the last test registers.
    const QString own = makeBundle(apps, QStringLiteral("Copy of Vault.app"), QStringLiteral("com.quillbox.app"));
    // The extension is in upper case, yet the expected error is invalidBundle and not notAnApp.
    // The ".app" suffix is matched without regard to case.
    const QString noExecutable = makeBundle(apps, QStringLiteral("Broken.APP"), QString());
    // The plist still names Demo as its executable, but the file is gone, which makes the bundle
    // invalid.
    QFile::remove(noExecutable + QStringLiteral("/Contents/MacOS/Demo"));
    const QString restricted = makeBundle(apps, QStringLiteral("Sealed.app"), QString());
    // The fake flags treat paths in their restricted set as sealed. The real bundle stays on disk,
    // as checked after the loop.
    flags.restricted.insert(restricted);
    const QString text = QDir(apps).filePath(QStringLiteral("notes.txt"));
    writeFile(text, "x");
    // An ".AppImage" file without the executable bit counts as notAnApp, just like plain text. The
    // case further down that succeeds writes its image with ExeOwner.
    const QString plainImage = QDir(apps).filePath(QStringLiteral("Tool.AppImage"));
    writeFile(plainImage, "not executable");
    // A bundle that already lies in the vault directory is answered with alreadyHidden, whatever
    // its identifier.
    const QString inside = makeBundle(vault.directory(), QStringLiteral("Inside.app"), QString());
    const QString danglingLink = QDir(apps).filePath(QStringLiteral("Gone.app"));
    // A link whose target does not exist still ends in ".app", so it is reported as invalidBundle
    // rather than notAnApp.
    QFile::link(QStringLiteral("/nonexistent/Gone.app"), danglingLink);

    struct Case {
        QString path;
        Error expected;
    };
    // All cases run against the same service. Since each one is refused without changes, an
    // earlier case cannot affect a later one.
    const Case cases[] = {
        { text, HiddenAppsError::notAnApp },
        { plainImage, HiddenAppsError::notAnApp },
        { inside, HiddenAppsError::alreadyHidden },
        { own, HiddenAppsError::cannotHideSelf },
        { noExecutable, HiddenAppsError::invalidBundle },
        { danglingLink, HiddenAppsError::invalidBundle },
        { restricted, HiddenAppsErrors::sealedApp(QStringLiteral("Sealed")) },
    };
    for (const Case& c : cases) {
        auto result = service->hideApp(c.path);
        // ASSERT stops the test at the first path that is wrongly accepted, so later checks never
        // run against a changed vault.
        ASSERT_FALSE(result) << c.path.toStdString();
        EXPECT_EQ(result.error(), c.expected) << c.path.toStdString() << " → " << result.error().message().toStdString();
    }
    // The sealed bundle must still be a real folder after its refusal.
    EXPECT_TRUE(QFileInfo(restricted).isDir());
    // No desktop-entry call was made: every refusal comes before the desktop is told anything.
    EXPECT_TRUE(launchServices.calls.isEmpty());
    EXPECT_TRUE(catalogue().empty());
    // The message starts with the name in typographic quotes. left(11) covers an opening quote
    // (1), Sealed (6), a closing quote (1), a space (1) and "is" (2), which adds up to 11.
    EXPECT_EQ(HiddenAppsErrors::sealedApp(QStringLiteral("Sealed")).message().left(11), QStringLiteral("\u201CSealed\u201D is"));
}

// isProtected matches whole path components. "/Library/Apple" and anything below it are protected,
// but "/Library/AppleX" is not.
TEST_F(HidingTest, ProtectedLocations)
{
    // "/usr/share" counts as protected in the same way as the system folders.
    for (const char* path : { "/Library/Apple", "/Library/Apple/X.app", "/System/Applications/Safari.app", "/usr/share/x.app" })
        EXPECT_TRUE(service->isProtected(QString::fromUtf8(path))) << path;
    // A path under "/System" is not protected as a whole: only the listed subtrees are. "/opt" is
    // open.
    for (const char* path : { "/System/Volumes/Data/Applications/X.app", "/Library/AppleX/Y.app", "/opt/X.app" })
        EXPECT_FALSE(service->isProtected(QString::fromUtf8(path))) << path;
}

// A manifest the master key cannot decrypt must stop a hide before the bundle moves, and the
// manifest must not be rewritten.
TEST_F(HidingTest, UnreadableCatalogueStopsTheHideWithTheAppInPlace)
{
    // Any key other than the vault's master key will do; its bytes play no part in the test.
    auto other = SymmetricKey::fromBytes(QByteArray(32, 'k'));
    // Saves an empty catalogue with the other key, leaving a manifest that exists but cannot be
    // decrypted with the master key.
    ASSERT_TRUE(HiddenAppsCatalogue::save({}, vault.directory(), *other, flags).ok());
    // The manifest's bytes are captured so the test can prove the failed hide did not rewrite it.
    const QByteArray before = *FileUtil::readAll(HiddenAppsCatalogue::manifestPath(vault.directory()));
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QString());
    // The catalogue is read before anything moves, so the failure is reported as
    // manifestUnreadable.
    EXPECT_TRUE(service->hideApp(app).error().is(HiddenAppsError::manifestUnreadable));
    EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
    EXPECT_EQ(*FileUtil::readAll(HiddenAppsCatalogue::manifestPath(vault.directory())), before);
    // Called with no entries, orphans lists every stored bundle in the vault. An empty result
    // shows no partial copy was left there.
    EXPECT_TRUE(HiddenAppsCatalogue::orphans(vault.directory(), {}).isEmpty());
}

// Asking a copy to quit is followed by a bounded wait. A copy that keeps running fails the hide
// and leaves the bundle in place.
TEST_F(HidingTest, RunningCopyThatWillNotQuitStopsTheHide)
{
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
    // Pid 4242 runs the bundle's own executable. Pid 4343 runs one in an unrelated bundle and must
    // never be asked to quit.
    workspace.running.push_back({ 4242, 1, app + QStringLiteral("/Contents/MacOS/Demo"), {} });
    workspace.running.push_back({ 4343, 1, QStringLiteral("/opt/Other.app/Contents/MacOS/Other"), {} });
    // With this set, the fake keeps processes listed after a quit request, so every poll still
    // finds 4242.
    workspace.ignoresQuit = true;
    int waits = 0;
    // Rebuilds the service with a waiter that counts the polls instead of sleeping. The other
    // options keep their defaults.
    service = makeService({ .quitWaiter =
                                [&](int ms) {
                                    // Each poll between checks asks for 100 ms.
                                    EXPECT_EQ(ms, 100);
                                    ++waits;
                                },
                            .administratorCheck = {}, .recoveredAppsFolder = {} });
    EXPECT_TRUE(service->hideApp(app, RunningCopies::quit).error().is(HiddenAppsError::appStillRunning));
    // 50 polls of 100 ms each give up after about 5 seconds of waiting in total.
    EXPECT_EQ(waits, 50);
    // Only the process inside the bundle was asked to quit. 4343 was left alone.
    EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });
    EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());

    // Once the fake honours quit requests, the same call succeeds. The earlier refusal therefore
    // left nothing that blocks a retry.
    workspace.ignoresQuit = false;
    ASSERT_TRUE(service->hideApp(app, RunningCopies::quit).ok());
}

// A running app is asked to quit only when the caller says so: otherwise hide, restore and
// delete are turned away with "NAME is running." before anything changes, and the app is
// left running. With permission the copy is asked to quit and the operation goes ahead.
TEST_F(HidingTest, RunningCopyIsOnlyAskedToQuitWithPermission)
{
    // Hide, restore and delete share one rule, so one loop checks all three, each with a fresh
    // bundle.
    enum class Operation { hide, restore, deleting };
    for (const Operation operation : { Operation::hide, Operation::restore, Operation::deleting }) {
        // The operation's number appears in any failure message, showing which of the three
        // failed.
        SCOPED_TRACE(static_cast<int>(operation));
        const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
        std::optional<HiddenAppEntry> hidden;
        // Restore and delete need an entry, so the app is hidden first while nothing of it is
        // running.
        if (operation != Operation::hide) {
            auto made = service->hideApp(app);
            ASSERT_TRUE(made) << made.error().message().toStdString();
            hidden = *made;
        }
        // Once hidden, the app lives in the vault, so the running process is given the stored
        // copy's executable path.
        const QString executable = (hidden ? stored(*hidden) : app) + QStringLiteral("/Contents/MacOS/Demo");
        // Assignment replaces the list, so processes from an earlier round do not carry over.
        workspace.running = { { 4242, 1, executable, { executable } } };
        workspace.terminatedPids.clear();
        workspace.quitRequests.clear();
        // Snapshot used below to prove that the refused attempt saved no catalogue change.
        const auto before = catalogue();
        // Wraps the three calls in one Status-returning shape so the same assertions serve each.
        // Restore always targets the apps folder the bundle came from.
        auto attempt = [&](RunningCopies running) -> Status {
            switch (operation) {
            case Operation::hide: {
                auto result = service->hideApp(app, running);
                return result ? Status() : Status(result.error());
            }
            case Operation::restore: {
                auto result = service->restore(*hidden, apps, running);
                return result ? Status() : Status(result.error());
            }
            case Operation::deleting: return service->deleteApp(*hidden, running);
            }
            // Not reached for the three listed operations. It gives the lambda a return value for
            // any other enum value.
            return {};
        };

        const Status refused = attempt(RunningCopies::refuse);
        ASSERT_FALSE(refused);
        // appRunning carries the display name. Unlike sealedApp, its message has no quotes around
        // the name, as the next line shows.
        EXPECT_EQ(refused.error(), HiddenAppsErrors::appRunning(QStringLiteral("Demo")));
        EXPECT_EQ(refused.error().message(), QStringLiteral("Demo is running."));
        EXPECT_TRUE(workspace.quitRequests.isEmpty());
        // The process is still found, because refusing never asks it to quit.
        EXPECT_EQ(service->runningApplications(hidden ? stored(*hidden) : app).size(), 1u) << "still running";
        EXPECT_EQ(catalogue(), before);
        EXPECT_TRUE(trash->trashed.isEmpty());
        if (hidden) {
            // For restore and delete, the gate link and the stored executable must be exactly as
            // the hide left them.
            EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory()));
            EXPECT_TRUE(QFileInfo(executable).isExecutable());
        } else {
            EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
        }

        // With permission, the fake removes 4242 on request, and the operation goes ahead.
        const Status allowed = attempt(RunningCopies::quit);
        ASSERT_TRUE(allowed) << allowed.error().message().toStdString();
        EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });
        // Hide adds one entry. Restore and delete each leave the catalogue empty.
        EXPECT_EQ(catalogue().size(), operation == Operation::hide ? 1u : 0u);

        // Clean slate for the next operation.
        for (const HiddenAppEntry& left : catalogue())
            ASSERT_TRUE(service->deleteApp(left, RunningCopies::quit));
        // removeRecursively clears a restored folder. QFile::remove clears a gate link left at the
        // original path. Each does nothing when its kind of item is absent.
        QDir(app).removeRecursively();
        QFile::remove(app);
        // Delete trashes the bundle, so the record is emptied to keep the next round's "nothing
        // trashed" check meaningful.
        trash->trashed.clear();
    }
}

// A process is a running copy by its executable, or as the interpreter of a script in the
// bundle — never because some argument names a path inside it (a shell, a pager).
TEST_F(HidingTest, RunningCopiesAreTheAppsOwnProcessesOnly)
{
    // A process counts as a copy of the app only through what the kernel started: its executable,
    // or an interpreter in the position a script's "#!" line puts it.
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QString());
    const QString script = app + QStringLiteral("/Contents/MacOS/run.sh");
    // A script with a plain "#!/bin/sh" line. Started by path, it runs as the shell with the
    // script as its first argument after argv[0].
    writeFile(script, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString viaEnv = app + QStringLiteral("/Contents/MacOS/tool.py");
    // A line using env with -S. The kernel starts env, which then runs python3, so the process's
    // executable is python3 and the script follows its argv[0].
    writeFile(viaEnv, "#!/usr/bin/env -S python3 -u\nprint(1)\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString withArgument = app + QStringLiteral("/Contents/MacOS/helper");
    // A space after "#!" and one argument, x, on the line. The kernel starts the shell with x
    // before the script path.
    writeFile(withArgument, "#! /bin/sh x\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // What the kernel starts for "#!/bin/sh", with its links resolved as /proc shows it.
    const QString shell = QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath();
    // Info.plist is inside the bundle but is not a program, so naming it as an argument must never
    // count.
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    struct Case {
        const char* what;
        QString executable;
        QStringList arguments;
        bool counts;
    };
    // Expected rules, by example. A script counts after argv[0], after one option such as -e, or
    // after exactly the argument its own line carries (x, never y). An env script counts only
    // under the interpreter env would pick. A pager, an editor or a "bash -c" command naming a
    // path inside the bundle never counts.
    const Case cases[] = {
        { "its executable", app + QStringLiteral("/Contents/MacOS/Demo"), { QStringLiteral("Demo") }, true },
        { "a script it runs", shell, { QStringLiteral("/bin/sh"), script }, true },
        { "a script run with one interpreter option", shell, { QStringLiteral("/bin/sh"), QStringLiteral("-e"), script }, true },
        { "a script whose line carries an argument", shell, { QStringLiteral("/bin/sh"), QStringLiteral("x"), withArgument }, true },
        { "a script run through env", QStringLiteral("/usr/bin/python3.11"), { QStringLiteral("python3"), viaEnv }, true },
        { "a pager showing a file of it", QStringLiteral("/usr/bin/less"), { QStringLiteral("less"), plist }, false },
        { "a pager showing its script", QStringLiteral("/usr/bin/less"), { QStringLiteral("less"), QStringLiteral("-N"), QStringLiteral("-S"), script }, false },
        { "a pager given only its script", QStringLiteral("/usr/bin/less"), { QStringLiteral("less"), script }, false },
        { "an editor given its script after an option", QStringLiteral("/usr/bin/vim"), { QStringLiteral("vim"), QStringLiteral("-R"), script }, false },
        { "another interpreter given its env script", shell, { QStringLiteral("sh"), viaEnv }, false },
        { "a script after an argument its line does not carry", shell, { QStringLiteral("/bin/sh"), QStringLiteral("y"), withArgument }, false },
        { "a shell whose command names it", QStringLiteral("/usr/bin/bash"), { QStringLiteral("bash"), QStringLiteral("-c"), QStringLiteral("ls ") + app }, false },
        { "an editor given the bundle folder", QStringLiteral("/usr/bin/vim"), { QStringLiteral("vim"), app }, false },
    };
    // Each case is the only process listed, so the count is 1 or 0 for that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.running.clear();
        workspace.running.push_back({ 4242, 1, c.executable, c.arguments });
        EXPECT_EQ(service->runningApplications(app).size(), c.counts ? 1u : 0u);
    }
}

// Uses the real process list: a shell that ignores TERM outlives the quit polls, while a plain
// sleep ends on the signal.
TEST_F(HidingTest, RealProcessIgnoringTerminateIsFoundAndOutlivesThePoll)
{
    // A script inside the bundle: its process runs /bin/sh, the script path is an argument.
    const QString app = makeBundle(apps, QStringLiteral("Stubborn.app"), QString());
    const QString script = app + QStringLiteral("/Contents/MacOS/stubborn.sh");
    // trap '' TERM makes the shell ignore SIGTERM, and the loop keeps it alive indefinitely.
    writeFile(script, "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    // The extra arguments set the executable name Demo and the program behind it. The bundle is
    // started with the argument 600, and the test expects it to end by a signal.
    const QString quitter = makeBundle(apps, QStringLiteral("Polite.app"), QString(), QStringLiteral("Demo"), QStringLiteral("/bin/sleep"));
    // The real workspace reads actual processes. A separate FakeTrash keeps this test's items out
    // of the fixture's trash folder.
    LinuxWorkspace real;
    FakeTrash otherTrash(QDir(scratch.path()).filePath(QStringLiteral("T2")));
    // The waiter below calls this through a reference, so each phase can change what a poll does
    // after the service has been built.
    std::function<void(int)> wait;
    HiddenAppsService withReal(*vault.vault, HiddenAppsPlatform { *administrator, real, launchServices, flags, otherTrash }, {},
                               HiddenAppsService::Options { .quitWaiter = [&](int ms) { wait(ms); }, .administratorCheck = {}, .recoveredAppsFolder = {} });
    QProcess stubborn;
    // Starting the script by its path lets the kernel run /bin/sh with the script as an argument,
    // the shape checked by the previous test.
    stubborn.start(script, {});
    ASSERT_TRUE(stubborn.waitForStarted());
    QProcess polite;
    polite.start(quitter + QStringLiteral("/Contents/MacOS/Demo"), { QStringLiteral("600") });
    ASSERT_TRUE(polite.waitForStarted());
    // Wait (with a deadline) until the shell has read its trap.
    for (int i = 0; i < 100 && withReal.runningApplications(app).empty(); ++i)
        stubborn.waitForFinished(20);
    // The shell and, briefly, the subshell it forks for each sleep.
    EXPECT_GE(withReal.runningApplications(app).size(), 1u);
    // Exactly one process belongs to Polite.app: the sleep started above.
    ASSERT_EQ(withReal.runningApplications(quitter).size(), 1u);
    // Each poll waits on the process itself rather than sleeping.
    wait = [&](int ms) { polite.waitForFinished(ms); };
    // The sleep does not ignore the quit signal, so the polls see it go and the call succeeds.
    EXPECT_TRUE(withReal.quitRunningCopies(quitter).ok());
    EXPECT_TRUE(polite.state() == QProcess::NotRunning || polite.waitForFinished(5000));
    EXPECT_EQ(polite.exitStatus(), QProcess::CrashExit); // ended by the signal
    // Each poll now waits only 1 ms, so the 50 polls end quickly while the stubborn shell keeps
    // running.
    wait = [&](int) { stubborn.waitForFinished(1); };
    EXPECT_TRUE(withReal.quitRunningCopies(app).error().is(HiddenAppsError::appStillRunning));
    EXPECT_NE(stubborn.state(), QProcess::NotRunning);
    // kill sends SIGKILL, which the trap cannot ignore, so the shell is cleaned up whatever
    // happened above.
    stubborn.kill();
    stubborn.waitForFinished();
}

// A symlinked app is stored as a link. Its original link text is kept in the entry and reused when
// it is restored to its own folder.
TEST_F(HidingTest, SymlinkIsStoredAsLinkAndRestoredWithItsOwnText)
{
    const QString system = QDir(scratch.path()).filePath(QStringLiteral("system"));
    const QString target = makeBundle(system, QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"));
    const QString link = QDir(apps).filePath(QStringLiteral("Tool.app"));
    // Relative link text, resolved from the apps folder. ::symlink writes the text exactly as
    // given.
    ASSERT_EQ(::symlink("../system/Tool.app", QFile::encodeName(link).constData()), 0);
    auto hidden = service->hideApp(link);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    // The entry keeps the link's own text. sizeBytes is 0 because none of the target bundle is
    // moved into the vault.
    EXPECT_EQ(hidden->symlinkDestination, QStringLiteral("../system/Tool.app"));
    EXPECT_EQ(hidden->sizeBytes, 0);
    // The stored link resolves to the absolute target, so it still works from inside the vault,
    // where the relative text would lead elsewhere.
    EXPECT_EQ(FileMoves::readLink(stored(*hidden)), target);
    // isMissing checks the link's destination, which still exists here.
    EXPECT_FALSE(service->isMissing(*hidden));

    // Launching opens the destination and forgets nothing afterwards.
    launchServices.calls.clear();
    // A hidden link is launched by running the destination's executable. Unlike a stored bundle,
    // it triggers no desktop-entry call.
    ASSERT_TRUE(service->launch(*hidden).ok());
    EXPECT_EQ(workspace.launched, QStringList { target + QStringLiteral("/Contents/MacOS/Demo") });
    EXPECT_TRUE(launchServices.calls.isEmpty());

    // Back to its own folder: the relative text; elsewhere: absolute.
    auto restored = service->restore(*hidden, apps);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    EXPECT_EQ(FileMoves::readLink(link), QStringLiteral("../system/Tool.app"));
    auto again = service->hideApp(link);
    ASSERT_TRUE(again);
    const QString elsewhere = QDir(scratch.path()).filePath(QStringLiteral("Elsewhere"));
    // In another folder the relative text would no longer resolve, so the restored link points at
    // the absolute target.
    ASSERT_TRUE(service->restore(*again, elsewhere).ok());
    EXPECT_EQ(FileMoves::readLink(elsewhere + QStringLiteral("/Tool.app")), target);

    // isMissing follows the destination.
    auto third = service->hideApp(elsewhere + QStringLiteral("/Tool.app"));
    ASSERT_TRUE(third) << third.error().message().toStdString();
    // Removing the destination makes the entry missing, and launching it fails with missingBundle
    // instead of running anything.
    QDir(target).removeRecursively();
    EXPECT_TRUE(service->isMissing(*third));
    EXPECT_TRUE(service->launch(*third).error().is(HiddenAppsError::missingBundle));
}

// A refused restore must put the gate back and keep the entry. A successful one undoes every part
// of the hide.
TEST_F(HidingTest, RestoreAndItsRefusals)
{
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden);
    const QString elsewhere = QDir(scratch.path()).filePath(QStringLiteral("Elsewhere"));
    // An item already occupies Demo.app in the target folder, so the restore must refuse rather
    // than replace it.
    QDir().mkpath(elsewhere + QStringLiteral("/Demo.app"));
    EXPECT_TRUE(service->restore(*hidden, elsewhere).error().is(HiddenAppsError::destinationExists));
    EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory())); // the gate is back
    // The entry survives the refused restore.
    EXPECT_EQ(catalogue().size(), 1u);

    launchServices.calls.clear();
    // The successful restore must clear this flag, as checked below.
    flags.hidden.insert(app); // as a previous hide left it
    auto restored = service->restore(*hidden, apps);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    // The restore returns the path where the app now lies, here the original path.
    EXPECT_EQ(*restored, app);
    EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
    // The gate bundle is removed along with the link.
    EXPECT_FALSE(QFileInfo::exists(LaunchGates::gatewayBundlePath(*hidden, vault.directory())));
    EXPECT_FALSE(FileMoves::itemExists(stored(*hidden)));
    EXPECT_TRUE(catalogue().empty());
    EXPECT_FALSE(flags.isHidden(app));
    // "-f" for the restored path is recorded. contains is used because other calls may come before
    // it.
    EXPECT_TRUE(launchServices.calls.contains(QStringLiteral("-f ") + app));
    // The stored bundle is already gone, so restoring the same entry again gives missingBundle.
    EXPECT_TRUE(service->restore(*hidden, apps).error().is(HiddenAppsError::missingBundle));
}

// With the real flag: a hidden item is a name in its folder's ".hidden" list. A restore
// takes the name out again and removes the list when the hide made it and nothing else is
// listed; a list that was there before keeps the rest, even when that is nothing. What is
// not a plain file at the list's place is neither read nor changed.
TEST_F(HidingTest, RestoreLeavesNoStrayHiddenList)
{
    // The real flags edit each folder's ".hidden" list instead of recording paths in memory.
    LinuxFileFlags realFlags;
    // Only the flags are real here. The workspace, desktop entries and trash stay the fixture's
    // fakes.
    HiddenAppsService withRealFlags(*vault.vault, HiddenAppsPlatform { *administrator, workspace, launchServices, realFlags, *trash }, {},
                                    HiddenAppsService::Options { .quitWaiter = [](int) {}, .administratorCheck = {}, .recoveredAppsFolder = {} });
    // Lies outside every app folder. A link to it is placed where a list would go, and the file's
    // content must survive unchanged.
    const QString victim = QDir(scratch.path()).filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "keep\n");
    enum class Before { none, list, emptyList, link };
    struct Case {
        const char* what;
        Before before;
        QByteArray listedWhileHidden; // empty: the list is not touched
    };
    // While hidden, the app's name is a line of its own after any names already listed, and
    // "notes.txt" keeps its place first.
    const Case cases[] = {
        { "no list before", Before::none, "Demo.app\n" },
        { "the user's list", Before::list, "notes.txt\nDemo.app\n" },
        { "the user's empty list", Before::emptyList, "Demo.app\n" },
        { "a link in the list's place", Before::link, QByteArray() },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works in its own numbered folder, so the lists of different cases never meet.
        const QString folder = QDir(apps).filePath(QString::number(++round));
        const QString list = folder + QStringLiteral("/.hidden");
        const QString app = makeBundle(folder, QStringLiteral("Demo.app"), QString());
        if (c.before == Before::list) {
            writeFile(list, "notes.txt\n");
        } else if (c.before == Before::emptyList) {
            writeFile(list, QByteArray());
        } else if (c.before == Before::link) {
            // The list's place holds a link to the victim. Hiding still succeeds, but the list is
            // neither read through the link nor written.
            ASSERT_TRUE(QFile::link(victim, list));
        }

        auto hidden = withRealFlags.hideApp(app);
        ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
        // Only cases whose list is touched have content to check while the app is hidden.
        if (!c.listedWhileHidden.isEmpty()) {
            EXPECT_EQ(FileUtil::readAll(list).valueOr(QByteArray()), c.listedWhileHidden);
        }
        auto restored = withRealFlags.restore(*hidden, folder);
        ASSERT_TRUE(restored) << restored.error().message().toStdString();
        EXPECT_EQ(*restored, app);

        switch (c.before) {
        case Before::none:
            // The hide created this list, and once the name goes it holds nothing, so it must be
            // removed.
            EXPECT_FALSE(FileMoves::itemExists(list)) << "a stray list was left";
            break;
        case Before::list:
            // A list that existed before keeps its other names, in order, with only the app's line
            // taken out.
            EXPECT_EQ(FileUtil::readAll(list).valueOr(QByteArray("missing")), QByteArray("notes.txt\n"));
            break;
        case Before::emptyList:
            // The user's list was empty before and stays, as an empty regular file and not a link.
            EXPECT_TRUE(QFileInfo(list).isFile() && !QFileInfo(list).isSymLink()) << "the user's own list went";
            EXPECT_EQ(QFileInfo(list).size(), 0);
            break;
        case Before::link:
            // The link is still a link, and the victim still holds "keep".
            EXPECT_TRUE(FileMoves::isSymlink(list));
            EXPECT_EQ(FileUtil::readAll(victim).valueOr(QByteArray()), QByteArray("keep\n"));
            break;
        }
    }

    // Two apps hidden from one folder share the list: it goes with the last of them.
    const QString shared = QDir(apps).filePath(QStringLiteral("shared"));
    const QString list = shared + QStringLiteral("/.hidden");
    // Both apps come from the same folder and are listed in a single list.
    auto first = withRealFlags.hideApp(makeBundle(shared, QStringLiteral("One.app"), QString()));
    auto second = withRealFlags.hideApp(makeBundle(shared, QStringLiteral("Two.app"), QString()));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(withRealFlags.restore(*first, shared));
    // After the first restore, only the second name is left in the list.
    EXPECT_EQ(FileUtil::readAll(list).valueOr(QByteArray()), QByteArray("Two.app\n"));
    ASSERT_TRUE(withRealFlags.restore(*second, shared));
    // The last restore removes the list, which the hide had created.
    EXPECT_FALSE(FileMoves::itemExists(list));

    // Inside the vault too: the lists that hid the stored apps and their gates are
    // owner-only while they are needed, and go with the last app.
    const QString storedList = hiddenAppsFolder() + QStringLiteral("/.hidden");
    // The gate bundles' folder in the vault has its own ".hidden" list, apart from the stored
    // apps' list.
    const QString gatesList = HiddenAppsCatalogue::gatewaysPath(vault.directory()) + QStringLiteral("/.hidden");
    auto kept = withRealFlags.hideApp(makeBundle(shared, QStringLiteral("Three.app"), QString()));
    ASSERT_TRUE(kept);
    // lstat looks at the list itself, not at a link target. The permission bits must be exactly
    // 0600.
    for (const QString& inVault : { storedList, gatesList }) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(inVault).constData(), &info), 0) << qPrintable(inVault);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << qPrintable(inVault);
    }
    ASSERT_TRUE(withRealFlags.restore(*kept, shared));
    // On failure, the list's leftover contents are printed to show which names remained.
    EXPECT_FALSE(FileMoves::itemExists(storedList)) << FileUtil::readAll(storedList).valueOr(QByteArray()).toStdString();
    EXPECT_FALSE(FileMoves::itemExists(gatesList)) << FileUtil::readAll(gatesList).valueOr(QByteArray()).toStdString();
}

// Delete trashes the stored bundle under the app's original name and origin, and succeeds even
// when the bundle has already gone.
TEST_F(HidingTest, DeleteTrashesTheBundleEvenWhenItHasVanished)
{
    const QString one = makeBundle(apps, QStringLiteral("One.app"), QString());
    const QString two = makeBundle(apps, QStringLiteral("Two.app"), QString());
    auto first = service->hideApp(one);
    auto second = service->hideApp(two);
    ASSERT_TRUE(first && second);
    launchServices.calls.clear();
    // Default running-copies handling. No process is listed in the fake workspace here.
    ASSERT_TRUE(service->deleteApp(*first).ok());
    // The bundle goes under its own name, recorded as coming from where it was hidden.
    ASSERT_EQ(trash->trashed.size(), 1);
    // The stored name is id-based, yet the trashed item is named One.app after the original.
    EXPECT_EQ(QFileInfo(trash->trashed.first()).fileName(), QStringLiteral("One.app"));
    // The origin recorded for the trash is where the app was hidden from, not the vault path.
    EXPECT_EQ(trash->origins, QStringList { one });
    EXPECT_FALSE(FileMoves::itemExists(stored(*first)));
    EXPECT_FALSE(FileMoves::itemExists(one)); // the gate link is gone too
    // Its desktop entries stay out of the menus: what they would start is gone.
    EXPECT_FALSE(std::any_of(launchServices.calls.begin(), launchServices.calls.end(),
                             [](const QString& call) { return call.startsWith(QStringLiteral("-f ")); }))
        << launchServices.calls.join(QLatin1Char('\n')).toStdString();
    // The second entry is untouched by the first delete.
    EXPECT_EQ(catalogue(), std::vector<HiddenAppEntry> { *second });

    // The stored bundle disappears outside the service, so the entry now points at nothing.
    QDir(stored(*second)).removeRecursively();
    EXPECT_TRUE(service->isMissing(*second));
    // Deleting still succeeds. It removes the gate link and the entry, leaving the catalogue
    // empty.
    ASSERT_TRUE(service->deleteApp(*second).ok());
    EXPECT_FALSE(FileMoves::itemExists(two));
    EXPECT_TRUE(catalogue().empty());
}

// Before the program that keeps them goes, every hidden app goes back to where it was
// hidden from; a running one is asked to quit first. One whose folder can no longer be
// changed stays in the vault folder and is reported with its path there, its entry and
// gate kept; so is a stored bundle no entry names. With the vault locked nothing can be
// read, and every stored app is reported where it stays.
TEST_F(HidingTest, EveryAppGoesBackToItsOriginalPlaceOrIsReportedWhereItStays)
{
    const QString frozen = QDir(scratch.path()).filePath(QStringLiteral("Frozen"));
    // The fourth argument names the executable One. The running process below uses that name
    // inside the stored copy.
    const QString one = makeBundle(apps, QStringLiteral("One.app"), QStringLiteral("org.example.one"), QStringLiteral("One"));
    const QString two = makeBundle(frozen, QStringLiteral("Two.app"), QStringLiteral("org.example.two"), QStringLiteral("Two"));
    auto first = service->hideApp(one);
    auto second = service->hideApp(two);
    ASSERT_TRUE(first && second);
    // Kept by an interrupted operation, named by its bundle.
    const QString leftover = makeBundle(hiddenAppsFolder(), QStringLiteral("00000000-0000-0000-0000-00000000000A.app"), QString());
    // Rewrites its plist so the report takes the name Leftover from CFBundleName.
    writeFile(leftover + QStringLiteral("/Contents/Info.plist"),
              serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") }, { QStringLiteral("CFBundleName"), QStringLiteral("Leftover") } }));
    // A copy of the first app runs from its stored executable, so the restore has to ask it to
    // quit first.
    const QString running = stored(*first) + QStringLiteral("/Contents/MacOS/One");
    workspace.running = { { 4242, 1, running, { running } } };

    std::vector<HiddenAppsService::ReturnedApp> report;
    {
        // The folder is unchangeable only inside this scope and becomes changeable again before
        // the assertions. If it cannot be made so, the test is skipped.
        UnchangeableFolder unchangeable(frozen);
        if (!unchangeable.ok())
            GTEST_SKIP() << "cannot make a folder unchangeable here";
        // Quit is allowed, so the running copy of One does not block its return.
        report = service->restoreAllToOriginalPlaces(RunningCopies::quit);
    }
    // One entry per catalogue entry, in hide order, followed by the unnamed stored bundle.
    ASSERT_EQ(report.size(), 3u);

    EXPECT_EQ(report[0].name, QStringLiteral("One"));
    // Returned to its original place, with no failure and no stored path to report.
    EXPECT_EQ(report[0].originalPath, one);
    EXPECT_EQ(report[0].restoredPath, one);
    EXPECT_FALSE(report[0].failure.has_value());
    EXPECT_TRUE(report[0].storedPath.isEmpty());
    EXPECT_TRUE(QFileInfo(one).isDir() && !QFileInfo(one).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(LaunchGates::gatewayBundlePath(*first, vault.directory())));
    // The running copy was asked to quit before the move.
    EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });

    EXPECT_EQ(report[1].name, QStringLiteral("Two"));
    // The frozen folder refused the move, so there is no restored path. The failure is moveFailed,
    // and its message mentions the launch gate.
    EXPECT_FALSE(report[1].restoredPath.has_value());
    ASSERT_TRUE(report[1].failure.has_value());
    EXPECT_TRUE(report[1].failure->is(HiddenAppsError::moveFailed)) << report[1].failure->message().toStdString();
    EXPECT_TRUE(report[1].failure->message().contains(QStringLiteral("launch gate"))) << report[1].failure->message().toStdString();
    // The app is reported where it now stays inside the vault, still runnable, and its gate is
    // back in place.
    EXPECT_EQ(report[1].storedPath, stored(*second));
    EXPECT_TRUE(QFileInfo(stored(*second) + QStringLiteral("/Contents/MacOS/Two")).isExecutable());
    EXPECT_TRUE(LaunchGates::isGatewayLink(*second, vault.directory()));

    EXPECT_EQ(report[2].name, QStringLiteral("Leftover"));
    // The unnamed bundle is reported at its stored path with a message saying it is not in the
    // list.
    EXPECT_EQ(report[2].storedPath, leftover);
    EXPECT_TRUE(report[2].failure && report[2].failure->message().contains(QStringLiteral("not in the hidden-app list")));
    // Only the failed app's entry remains. The returned app's entry is gone.
    EXPECT_EQ(catalogue(), std::vector<HiddenAppEntry> { *second });

    // Once the vault is locked, the catalogue cannot be read, so nothing can be returned.
    vault.vault->lock();
    const auto locked = service->restoreAllToOriginalPlaces(RunningCopies::quit);
    QStringList where;
    for (const auto& app : locked) {
        // Every stored item is reported with vaultLocked and without a restored path.
        EXPECT_TRUE(app.failure && app.failure->is(HiddenAppsError::vaultLocked));
        EXPECT_FALSE(app.restoredPath.has_value());
        where << app.name + QLatin1Char(' ') + app.storedPath;
    }
    where.sort();
    // Two items remain stored, Two and Leftover, each named with its stored path. One was returned
    // earlier.
    EXPECT_EQ(where, (QStringList { QStringLiteral("Leftover ") + leftover, QStringLiteral("Two ") + stored(*second) }));
    EXPECT_TRUE(LaunchGates::isGatewayLink(*second, vault.directory()));
}

// Launching runs the stored executable, unless a process with the same bundle identifier is
// already running.
TEST_F(HidingTest, LaunchStartsTheStoredExecutableOrActivatesTheRunningCopy)
{
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden);
    launchServices.calls.clear();
    ASSERT_TRUE(service->launch(*hidden).ok());
    // Starts the stored copy's executable. A single "-u" call for the stored path follows.
    EXPECT_EQ(workspace.launched, QStringList { stored(*hidden) + QStringLiteral("/Contents/MacOS/Demo") });
    EXPECT_EQ(launchServices.calls, QStringList { QStringLiteral("-u ") + stored(*hidden) });

    // Running (here as a copy of the same app elsewhere): activated only, no second copy.
    const QString copy = makeBundle(scratch.path(), QStringLiteral("Demo Copy.app"), QStringLiteral("org.example.demo"));
    workspace.running.push_back({ 77, 1, copy + QStringLiteral("/Contents/MacOS/Demo"), {} });
    workspace.launched.clear();
    launchServices.calls.clear();
    ASSERT_TRUE(service->launch(*hidden).ok());
    // Nothing is launched. The bundle identifier is activated instead, and no desktop-entry call
    // is made.
    EXPECT_TRUE(workspace.launched.isEmpty());
    EXPECT_EQ(workspace.activated, QStringList { QStringLiteral("org.example.demo") });
    EXPECT_TRUE(launchServices.calls.isEmpty());
}

// An AppImage is hidden inside a bundle built around it, and comes back as the single file it was.
TEST_F(HidingTest, AppImageIsWrappedInABundleAndComesBackAsAFile)
{
    const QString image = QDir(apps).filePath(QStringLiteral("Editor.AppImage"));
    // The owner's execute bit makes this file count as an AppImage. Without it, a check further up
    // refuses it.
    writeFile(image, "#!/bin/sh\necho editor\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto hidden = service->hideApp(image);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    EXPECT_EQ(hidden->displayName, QStringLiteral("Editor"));
    EXPECT_TRUE(hidden->isAppImage());
    // The wrapper's plist names the AppImage file as its executable, under the file's own name.
    const auto info = BundleInfo::read(stored(*hidden));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->executableName(), QStringLiteral("Editor.AppImage"));
    // The original path stays runnable: it leads to the gate program itself.
    EXPECT_EQ(LaunchGates::symlinkTarget(image), LaunchGates::gateProgramPath(*hidden, vault.directory()));
    ASSERT_TRUE(service->launch(*hidden).ok());
    // The launched path is the AppImage inside the wrapper, not the gate program.
    EXPECT_EQ(workspace.launched, QStringList { stored(*hidden) + QStringLiteral("/Contents/MacOS/Editor.AppImage") });

    auto restored = service->restore(*hidden, apps);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    // The restored file has the original bytes and is a plain file, not the link that stood there
    // while hidden.
    EXPECT_EQ(*FileUtil::readAll(image), QByteArray("#!/bin/sh\necho editor\n"));
    EXPECT_FALSE(FileMoves::isSymlink(image));
    // The wrapper bundle is gone from the vault.
    EXPECT_FALSE(FileMoves::itemExists(stored(*hidden)));
}

// An AppImage goes to the Trash as the single file it was, from its original place, not
// as the folder it was kept in inside the vault.
TEST_F(HidingTest, DeletedAppImageIsTrashedAsItsOwnFile)
{
    const QString image = QDir(apps).filePath(QStringLiteral("Editor.AppImage"));
    writeFile(image, "#!/bin/sh\necho editor\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto hidden = service->hideApp(image);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    ASSERT_TRUE(service->deleteApp(*hidden).ok());
    // One item is trashed, under the AppImage's own name and with its original path as its origin.
    ASSERT_EQ(trash->trashed.size(), 1);
    EXPECT_EQ(QFileInfo(trash->trashed.first()).fileName(), QStringLiteral("Editor.AppImage"));
    EXPECT_EQ(trash->origins, QStringList { image });
    // Exactly one item landed in the trash folder, and it is the file itself.
    const QStringList landed = QDir(trash->folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ASSERT_EQ(landed.size(), 1);
    const QFileInfo file(QDir(trash->folder).filePath(landed.first()));
    EXPECT_TRUE(file.isFile() && !file.isSymLink()) << "a single file, not a wrapper folder";
    // The trashed file holds the original script bytes.
    EXPECT_EQ(*FileUtil::readAll(file.filePath()), QByteArray("#!/bin/sh\necho editor\n"));
    // The wrapper's removal may still be running; waiting first makes the next check reliable.
    service->waitForRemovals();
    EXPECT_FALSE(FileMoves::itemExists(stored(*hidden))) << "the wrapper does not stay in the vault";
    EXPECT_FALSE(FileMoves::itemExists(image));
    EXPECT_TRUE(catalogue().empty());
}

// The real Trash records the place the item came from, so the file manager's "Restore"
// puts the app back there and not into the vault.
TEST(LinuxTrashTest, RecordsTheGivenOrigin)
{
    // XDG_DATA_HOME points at a temporary folder, so the trash is created there and not in the
    // real home.
    QTemporaryDir home;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const QString item = home.filePath(QStringLiteral("Editor.AppImage"));
    writeFile(item, "x");
    LinuxTrash trash;
    // The origin passed in differs from where the item actually lies. The record must hold the
    // given origin.
    auto landed = trash.moveToTrash(item, QStringLiteral("/home/ada/My Apps/Editor.AppImage"));
    // The old value is put back before any assertion, so a failing check cannot leave the
    // environment changed.
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
    ASSERT_TRUE(landed) << landed.error().message().toStdString();
    // The landed item sits in the trash's files folder. Two levels up is the trash folder, whose
    // info folder holds NAME.trashinfo.
    const QString info = QFileInfo(QFileInfo(*landed).absolutePath()).absolutePath() + QStringLiteral("/info/") + QFileInfo(*landed).fileName()
        + QStringLiteral(".trashinfo");
    const QByteArray record = FileUtil::readAll(info).valueOr(QByteArray());
    // The Path line is percent-encoded, so the space in "My Apps" appears as %20.
    EXPECT_TRUE(record.contains("\nPath=/home/ada/My%20Apps/Editor.AppImage")) << record.toStdString();
}

// A link entry whose destination has gone has nothing to restore: it says so, and the gate
// and the entry stay.
TEST_F(HidingTest, LinkEntryWithoutItsDestinationIsNotRestored)
{
    // An absolute link this time, made with QFile::link to a bundle the test deletes later.
    const QString system = QDir(scratch.path()).filePath(QStringLiteral("system"));
    const QString target = makeBundle(system, QStringLiteral("Tool.app"), QString());
    const QString link = QDir(apps).filePath(QStringLiteral("Tool.app"));
    ASSERT_TRUE(QFile::link(target, link));
    auto hidden = service->hideApp(link);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    QDir(target).removeRecursively();
    // Restoring to a new folder, Back, once the destination has been deleted.
    auto restored = service->restore(*hidden, QDir(scratch.path()).filePath(QStringLiteral("Back")));
    ASSERT_FALSE(restored);
    // The failure uses the stored-bundle-missing message.
    EXPECT_EQ(restored.error().message(), QStringLiteral("The stored app bundle is missing from the vault."));
    // The gate link and the entry are both kept.
    EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory()));
    EXPECT_EQ(catalogue(), std::vector<HiddenAppEntry> { *hidden });
    // Nothing was created at the restore target.
    EXPECT_FALSE(FileMoves::itemExists(QDir(scratch.path()).filePath(QStringLiteral("Back/Tool.app"))));
}

TEST_F(HidingTest, GateLocationTakenByAnotherItem)
{
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QString());
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden);
    const QString elsewhere = makeBundle(scratch.path(), QStringLiteral("Other.app"), QString());
    // The user replaces the gate link with a link of their own to another bundle.
    QFile::remove(app);
    QFile::link(elsewhere, app);
    const auto installed = LaunchGates::installGateway(*hidden, vault.directory(), flags, std::nullopt);
    // Reinstalling the gate refuses to replace the foreign item at the original location.
    EXPECT_EQ(installed.error().message(), QStringLiteral("The app could not be moved: The app's original location is already used by another item."));
    // The repair leaves the user's item alone; a removed gate link comes back.
    LaunchGates::ensureGateways(vault.directory(), { *hidden }, flags);
    // The repair leaves the user's link pointing where the user set it.
    EXPECT_EQ(LaunchGates::symlinkTarget(app), elsewhere);
    // With both the link and the gate bundle removed, the repair rebuilds both.
    QFile::remove(app);
    QDir(LaunchGates::gatewayBundlePath(*hidden, vault.directory())).removeRecursively();
    LaunchGates::ensureGateways(vault.directory(), { *hidden }, flags);
    EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory()));
    EXPECT_TRUE(QFileInfo::exists(LaunchGates::gateProgramPath(*hidden, vault.directory())));
}

// Administrator approval: arguments reach the command only as positional parameters.
TEST_F(HidingTest, AdministratorPathPassesAwkwardNamesAsArgumentsAndMapsPkexecAnswers)
{
    // A folder name with a leading dash, shell substitution and both kinds of quote.
    const QString awkward = QDir(apps).filePath(QStringLiteral("-rf $(touch pwned) 'q\" x"));
    QDir().mkpath(awkward);
    const QString app = makeBundle(awkward, QStringLiteral("-Odd $(id) \"app\".app"), QString());
    service = makeService({ .quitWaiter = {}, .administratorCheck = [](const QString&) { return true; }, .recoveredAppsFolder = {} });

    struct Case {
        int answer;
        QString message;
    };
    // Each refused pkexec answer maps to its own message, and the app stays where it was.
    const Case refusals[] = {
        { 126, QStringLiteral("The app could not be moved: Administrator approval was cancelled, so the app stayed where it was.") },
        { 127, QStringLiteral("The app could not be moved: Administrator authorization failed.") },
    };
    for (const Case& c : refusals) {
        answerPkexec(c.answer);
        auto result = service->hideApp(app);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
        EXPECT_TRUE(catalogue().empty());
        EXPECT_TRUE(HiddenAppsCatalogue::orphans(vault.directory(), {}).isEmpty()); // the copy went again
        // The gateways folder is left empty, so no gate is left behind from the refused hide.
        EXPECT_TRUE(QDir(HiddenAppsCatalogue::gatewaysPath(vault.directory())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }
    // Six arguments: the shell, -c, the fixed script, "sh" as $0, then the app path as $1 and one
    // more parameter.
    const QStringList arguments = pkexecArguments();
    ASSERT_EQ(arguments.size(), 6);
    EXPECT_EQ(arguments.mid(0, 2), (QStringList { QStringLiteral("/bin/sh"), QStringLiteral("-c") }));
    EXPECT_EQ(arguments.at(2), HiddenAppsService::administratorReplaceScript);
    EXPECT_EQ(arguments.at(3), QStringLiteral("sh"));
    // The awkward path arrives unchanged as a single argument and is never spliced into the script
    // text.
    EXPECT_EQ(arguments.at(4), app);

    // Approved: the stand-in runs the command as this user.
    answerPkexec(0);
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory()));
    EXPECT_TRUE(QFileInfo(stored(*hidden) + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
    // Neither the apps folder nor the working directory gained a pwned file, so the name's
    // "$(...)" never ran.
    EXPECT_FALSE(QFileInfo::exists(QDir(apps).filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

// The script exits with 10 for any path it will not act on, and touches nothing.
TEST_F(HidingTest, AdministratorCommandRefusesAnythingButAnAbsoluteBundlePath)
{
    const QString victim = QDir(scratch.path()).filePath(QStringLiteral("victim"));
    QDir().mkpath(victim);
    // The command checks again, right before removing, that no folder on the way is a link
    // (it is given the path with links resolved) and that the path is clean.
    const QString real = QDir(scratch.path()).filePath(QStringLiteral("real"));
    const QString kept = makeBundle(real, QStringLiteral("Kept.app"), QString());
    ASSERT_TRUE(QFile::link(real, QDir(scratch.path()).filePath(QStringLiteral("swapped"))));
    writeFile(QDir(scratch.path()).filePath(QStringLiteral("file")), "x");
    const QString throughLink = QDir(scratch.path()).filePath(QStringLiteral("swapped/Kept.app"));
    const QString throughFile = QDir(scratch.path()).filePath(QStringLiteral("file/Kept.app"));
    const QString notClean = real + QStringLiteral("/../real/Kept.app");
    const QString doubled = real + QStringLiteral("//Kept.app");
    // Refused inputs: a relative path, an absolute folder that is not a bundle, a leading-dash
    // name, a route through a link, a route through a regular file, a ".." segment and a doubled
    // slash.
    for (const QString& path : { QStringLiteral("victim"), victim, QStringLiteral("-rf"), throughLink, throughFile, notClean, doubled }) {
        QProcess sh;
        // The working directory is the scratch folder, so the relative "victim" would name the
        // real folder if it were accepted.
        sh.setWorkingDirectory(scratch.path());
        sh.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), HiddenAppsService::administratorReplaceScript, QStringLiteral("sh"), path, QStringLiteral("/x") });
        ASSERT_TRUE(sh.waitForFinished());
        EXPECT_EQ(sh.exitCode(), 10) << path.toStdString();
    }
    // The victim folder and the bundle reached through the swapped link are both intact.
    EXPECT_TRUE(QFileInfo(victim).isDir());
    EXPECT_TRUE(QFileInfo(kept + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
}

// Root removes the original only after the approval. Where another account can change a
// folder on the way, it could swap that folder for a link in the meantime and have root
// remove something else: refused before anything is asked or moved. Folders only root and
// this user can change are fine, links among them too (the command gets the real path).
TEST_F(HidingTest, AdministratorStepRefusedThroughAFolderAnotherAccountCanChange)
{
    // Needs root to give folders to another account.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make folders that belong to another account";
    // A nonzero uid, standing for an account other than root and this user.
    constexpr uid_t stranger = 65534;
    service = makeService({ .quitWaiter = {}, .administratorCheck = [](const QString&) { return true; }, .recoveredAppsFolder = {} });
    answerPkexec(0);
    const QByteArray log = QFile::encodeName(pkexec + QStringLiteral(".log"));
    // Creates the folder, then sets its owner, group and mode. Failures are recorded without
    // stopping the case.
    auto makeFolder = [&](const QString& name, mode_t mode, uid_t owner, gid_t group) {
        const QString path = QDir(scratch.path()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    auto link = [&](const QString& name, const QString& target) {
        const QString path = QDir(scratch.path()).filePath(name);
        EXPECT_TRUE(QFile::link(target, path));
        return path;
    };
    struct Case {
        const char* what;
        std::function<QString()> folder; // where the app lies, as the user names it
        uid_t appOwner;
        QString refusedFolder; // empty: accepted
    };
    const QString theirs = QDir(scratch.path()).filePath(QStringLiteral("theirs"));
    const QString open = QDir(scratch.path()).filePath(QStringLiteral("open"));
    const QString groupShared = QDir(scratch.path()).filePath(QStringLiteral("group"));
    const QString sticky = QDir(scratch.path()).filePath(QStringLiteral("sticky"));
    const QString ownFolder = QDir(scratch.path()).filePath(QStringLiteral("own"));
    // The order matters. "theirs" is created by the first case and reused by the link and
    // "beneath" cases, and "sticky" is created before the own-app-in-sticky case uses it.
    const Case cases[] = {
        { "another account's folder", [&] { return makeFolder(QStringLiteral("theirs"), 0755, stranger, stranger); }, 0, theirs },
        { "a folder everyone may write", [&] { return makeFolder(QStringLiteral("open"), 0777, 0, 0); }, 0, open },
        { "a folder another account's group may write",
          [&] { return makeFolder(QStringLiteral("group"), 0775, 0, stranger); }, 0, groupShared },
        { "our own link to another account's folder", [&] { return link(QStringLiteral("to-theirs"), theirs); }, 0, theirs },
        { "beneath another account's folder",
          [&] { return makeFolder(QStringLiteral("theirs/own"), 0755, 0, 0); }, 0, theirs },
        { "another account's app in a sticky folder", [&] { return makeFolder(QStringLiteral("sticky"), 01777, 0, 0); }, stranger, sticky },
        { "our own app in a sticky folder", [&] { return sticky; }, 0, QString() },
        { "our own link to our own folder", [&] {
             makeFolder(QStringLiteral("own"), 0755, 0, 0);
             return link(QStringLiteral("to-own"), ownFolder);
         },
          0, QString() },
    };
    // Numbers the bundles App1.app, App2.app and so on, so no case reuses an earlier bundle.
    int round = 0;
    // The refusals come first: each must leave the catalogue as empty as it found it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(log.constData());
        launchServices.calls.clear();
        const QString folder = c.folder();
        const QString app = makeBundle(folder, QStringLiteral("App%1.app").arg(++round), QString());
        // lchown sets the app's own owner without following a link. The sticky cases depend on it.
        ASSERT_EQ(::lchown(QFile::encodeName(app).constData(), c.appOwner, c.appOwner), 0);
        // The path root should receive: the folder with its links resolved, plus the bundle's
        // name.
        const QString resolved = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/') + QFileInfo(app).fileName();

        auto result = service->hideApp(app);
        if (c.refusedFolder.isEmpty()) {
            ASSERT_TRUE(result) << result.error().message().toStdString();
            const QStringList arguments = pkexecArguments();
            ASSERT_EQ(arguments.size(), 6);
            // Even when reached through a link, root is given the path without links.
            EXPECT_EQ(arguments.at(4), resolved) << "root is given the path without links";
            EXPECT_TRUE(LaunchGates::isGatewayLink(*result, vault.directory()));
            continue;
        }
        ASSERT_FALSE(result);
        // The message names the refusing folder by its canonical path. For "beneath" that is the
        // other account's folder above the app.
        EXPECT_EQ(result.error().message(), QStringLiteral("The app could not be moved: Another account can change the folder “%1”, "
                                                           "so nothing there is done with administrator rights.")
                                                .arg(QFileInfo(c.refusedFolder).canonicalFilePath()));
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(log))) << "the approval was asked for";
        EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
        EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
        // The refusal came before any desktop-entry change and before the catalogue was touched.
        EXPECT_TRUE(launchServices.calls.isEmpty()) << "nothing may change before the refusal";
        EXPECT_TRUE(catalogue().empty());
        EXPECT_TRUE(HiddenAppsCatalogue::orphans(vault.directory(), {}).isEmpty());
    }
}

// Across file systems, a hide copies the bundle into the vault and then trashes the original.
TEST_F(HidingTest, CrossVolumeHideCopiesThenTrashesTheOriginal)
{
    const QString shm = QStringLiteral("/dev/shm");
    // /dev/shm serves as a second file system only when it is writable and lies on a different
    // volume from the vault.
    if (!QFileInfo(shm).isWritable() || FileMoves::volumesMatch(shm, vault.directory()))
        GTEST_SKIP() << "no second file system at hand";
    QTemporaryDir other(shm + QStringLiteral("/qelt-test-XXXXXX"));
    const QString app = makeBundle(other.path(), QStringLiteral("Far.app"), QString());
    auto hidden = service->hideApp(app);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString() << " " << hidden.error().domain();
    // The original goes to the trash by its path, once the copy is in place.
    EXPECT_EQ(trash->trashed, QStringList { app });
    EXPECT_TRUE(LaunchGates::isGatewayLink(*hidden, vault.directory()));
    EXPECT_TRUE(QFileInfo(stored(*hidden) + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
    // The restore crosses back to the other volume and leaves nothing stored.
    ASSERT_TRUE(service->restore(*hidden, other.path()).ok());
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
    EXPECT_FALSE(FileMoves::itemExists(stored(*hidden)));

    // A failing Trash undoes the copy and leaves the original.
    trash->failNext = true;
    auto refused = service->hideApp(app);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(HiddenAppsError::copyFailed));
    EXPECT_TRUE(QFileInfo(app).isDir() && !QFileInfo(app).isSymLink());
    EXPECT_TRUE(catalogue().empty());
}

// Across volumes, the stored copy is moved out of sight, into ".Removing" when it can take it, and
// removed there in the background.
TEST_F(HidingTest, CrossVolumeRestoreDropsTheStoredCopyOutOfSightThenInTheBackground)
{
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isWritable() || FileMoves::volumesMatch(shm, vault.directory()))
        GTEST_SKIP() << "no second file system at hand";
    // The staging folder where stored copies wait for their background removal.
    const QString removing = HiddenAppsCatalogue::removingPath(vault.directory());
    // A ".Removing" that cannot take the stored copy: it is removed in place instead, still
    // only after the restored copy and the catalogue are on disk.
    const struct {
        const char* name;
        bool removingUsable;
    } cases[] = { { "Parked.app", true }, { "InPlace.app", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir other(shm + QStringLiteral("/qelt-test-XXXXXX"));
        const QString app = makeBundle(other.path(), QString::fromLatin1(c.name), QString());
        auto hidden = service->hideApp(app);
        ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
        // Resets ".Removing" before each case, whether it was left as a folder or as a file.
        QDir(removing).removeRecursively();
        QFile::remove(removing);
        // A file at ".Removing" makes it unusable, so the stored copy has to be removed in place.
        if (!c.removingUsable)
            writeFile(removing, "not a folder");

        auto restored = service->restore(*hidden, other.path());
        ASSERT_TRUE(restored) << restored.error().message().toStdString();
        // Gone from its place before the restore returns, whichever way it went.
        EXPECT_FALSE(FileMoves::itemExists(stored(*hidden)));
        EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
        // The bundle's data file arrives at its full size, so the restored copy is complete.
        EXPECT_EQ(QFile(app + QStringLiteral("/Contents/Resources/data.bin")).size(), 1000);
        EXPECT_TRUE(catalogue().empty());
        // Waits for the background removal before checking ".Removing".
        service->waitForRemovals();
        // When usable, ".Removing" ends empty. Otherwise the blocking file is untouched.
        if (c.removingUsable)
            EXPECT_TRUE(QDir(removing).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        else
            EXPECT_TRUE(QFileInfo(removing).isFile());
        // No bundle is left over for recovery.
        EXPECT_TRUE(service->recoverableBundles().isEmpty());
    }
}

TEST(FileMoves, RenameAndCopyNeverReplaceOrLandInside)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.app"));
    const QString b = dir.filePath(QStringLiteral("b.app"));
    QDir().mkpath(a + QStringLiteral("/x"));
    QDir().mkpath(b);
    // Renaming onto an existing folder fails instead of replacing it.
    EXPECT_FALSE(FileMoves::renameNoReplace(a, b).ok());
    // Copying onto an existing folder fails with moveFailed instead of copying a.app inside it.
    EXPECT_TRUE(FileMoves::copyTree(a, b).error().is(HiddenAppsError::moveFailed));
    EXPECT_FALSE(QFileInfo::exists(b + QStringLiteral("/a.app")));
    const QString c = dir.filePath(QStringLiteral("c.app"));
    ASSERT_TRUE(FileMoves::copyTree(a, c).ok());
    EXPECT_TRUE(QFileInfo(c + QStringLiteral("/x")).isDir());
    // Only a, b and c remain: neither copy left a staging folder behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3); // no staging left
    // The third argument is the copy program. /bin/false exits with 1, and the message names the
    // program's file name and that status.
    const Status failed = FileMoves::copyTree(a, dir.filePath(QStringLiteral("d.app")), QStringLiteral("/bin/false"));
    EXPECT_EQ(failed.error().message(), QStringLiteral("The app could not be copied into the vault: false exited with status 1."));
}

TEST(DesktopEntries, HiddenWhileTheAppIsHiddenAndBackExactlyOnRestore)
{
    QTemporaryDir dir;
    const QString user = dir.filePath(QStringLiteral("user"));
    const QString system = dir.filePath(QStringLiteral("system"));
    // A system entry whose Exec quotes the bundle's executable and carries a field code.
    const QByteArray systemEntry = "[Desktop Entry]\nType=Application\nName=Demo\nExec=\"/opt/Demo.app/Contents/MacOS/Demo\" %U\n";
    // A user's own entry with a comment, an explicit NoDisplay=false and an action section with
    // another Exec.
    const QByteArray userEntry = "# mine\n[Desktop Entry]\nName=Tool\nNoDisplay=false\nExec=/opt/Tool.app/Contents/MacOS/tool\n[Desktop Action x]\nExec=other\n";
    // Its Exec begins with "/opt/Demo.app" as text but lies in another folder. Matching by path
    // component must leave it alone.
    const QByteArray unrelated = "[Desktop Entry]\nName=Else\nExec=/opt/Demo.application/run\n";
    writeFile(system + QStringLiteral("/demo.desktop"), systemEntry);
    writeFile(user + QStringLiteral("/tool.desktop"), userEntry);
    writeFile(user + QStringLiteral("/else.desktop"), unrelated);
    // User entries go in the first folder. The second is searched for system entries.
    DesktopEntryLaunchServices services(user, { system });
    services.unregisterApp(QStringLiteral("/opt/Demo.app"));
    services.unregisterApp(QStringLiteral("/opt/Tool.app"));
    // Hiding a system app writes a user copy of its entry with NoDisplay=true. The system file
    // itself is not changed.
    const QByteArray shadow = *FileUtil::readAll(user + QStringLiteral("/demo.desktop"));
    EXPECT_TRUE(shadow.contains("\nNoDisplay=true\n"));
    // The user's own entry is edited where it is.
    EXPECT_TRUE(FileUtil::readAll(user + QStringLiteral("/tool.desktop"))->contains("\nNoDisplay=true\n"));
    EXPECT_EQ(*FileUtil::readAll(user + QStringLiteral("/else.desktop")), unrelated);
    // Unregistering a second time changes nothing more.
    services.unregisterApp(QStringLiteral("/opt/Tool.app")); // twice changes nothing more
    services.registerApp(QStringLiteral("/opt/Demo.app"));
    services.registerApp(QStringLiteral("/opt/Tool.app"));
    // Registering again removes the user copy made for the system app.
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/demo.desktop")));
    // The user's own entry comes back byte for byte, comment and action section included.
    EXPECT_EQ(*FileUtil::readAll(user + QStringLiteral("/tool.desktop")), userEntry);
    EXPECT_EQ(*FileUtil::readAll(system + QStringLiteral("/demo.desktop")), systemEntry);
    // Within the quotes, the two backslashes and "$x" become "$x", and the trailing %u field code
    // is dropped.
    EXPECT_EQ(DesktopEntryLaunchServices::programOf(QStringLiteral("\"/a b/\\\\$x\" %u")), QStringLiteral("/a b/$x"));
}

TEST(LaunchLinkSetup, HandlerMergedIntoMimeappsAndOnlyOnANormalStart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config/mimeapps.list"));
    // The scheme already has a default handler, old.desktop, under Default Applications, alongside
    // unrelated lines.
    const QByteArray before = "[Default Applications]\ntext/plain=editor.desktop;\nx-scheme-handler/qeltvault=old.desktop;\n\n[Added Associations]\nimage/png=viewer.desktop;\n";
    writeFile(file, before);
    // Guardian, challenge and backup-copy starts return false and leave the file exactly as it
    // was.
    for (auto kind : { LaunchLinkSetup::StartKind::guardian, LaunchLinkSetup::StartKind::challenge, LaunchLinkSetup::StartKind::backupCopy })
        EXPECT_FALSE(*LaunchLinkSetup::registerLaunchLinkHandler(kind, file));
    EXPECT_EQ(*FileUtil::readAll(file), before);
    // A normal start returns true when it changes the file, and false once the handler is already
    // set.
    EXPECT_TRUE(*LaunchLinkSetup::registerLaunchLinkHandler(LaunchLinkSetup::StartKind::normal, file));
    EXPECT_FALSE(*LaunchLinkSetup::registerLaunchLinkHandler(LaunchLinkSetup::StartKind::normal, file)); // already so
    const QByteArray after = *FileUtil::readAll(file);
    EXPECT_TRUE(after.contains("text/plain=editor.desktop;\n"));
    EXPECT_TRUE(after.contains("image/png=viewer.desktop;\n"));
    // The handler is added under Added Associations, after the line already there. The other lines
    // are kept.
    EXPECT_TRUE(after.contains("[Added Associations]\nimage/png=viewer.desktop;\nx-scheme-handler/qeltvault=com.quillbox.app.desktop;\n"));
    // The file now reports the app's desktop entry as the scheme's default handler.
    EXPECT_EQ(MimeAppsList::defaultHandler(file, LaunchLinkSetup::schemeMimeType), QStringLiteral("com.quillbox.app.desktop"));
    const QString fresh = dir.filePath(QStringLiteral("new/mimeapps.list"));
    // A missing file is created, along with its folder, and it also reports the new handler.
    EXPECT_TRUE(*LaunchLinkSetup::registerLaunchLinkHandler(LaunchLinkSetup::StartKind::normal, fresh));
    EXPECT_EQ(MimeAppsList::defaultHandler(fresh, LaunchLinkSetup::schemeMimeType), QStringLiteral("com.quillbox.app.desktop"));
}

} // namespace
