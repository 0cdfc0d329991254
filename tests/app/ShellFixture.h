/*
 * Builds a harness for shell tests out of real vault, database, file and authentication objects
 * plus fakes, all held as members, and builds the AppState and RootWindow on demand. Tests prepare
 * data with createVault and sourceFile, then call makeState and makeWindow. Three ShellServices
 * hooks are redirected into fields a test can read or steer: the database version, scheduled work
 * and revealed paths. Scheduled work waits in a list until runScheduled fires it. settle pumps the
 * event loop so queued signals and deferred deletions finish between steps.
 */
#pragma once

#include "FakeAuthPromptPresenter.h"
#include "FakeClock.h"
#include "FakeFileOpener.h"
#include "FakeFingerprintReader.h"
#include "FakeSecretStore.h"
#include "TempVault.h"
#include "WaitUntil.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/Preferences.h"
#include "Quillbox/Features/app/screens/ShellServices.h"
#include "Quillbox/Features/app/ui/RootWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quillbox::Testing {

// Three passes, each handling pending events and then forcing pending deleteLater destructions,
// because work done in one pass can post more events or deletions for the next.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The real vault manager, database, file service and authentication manager over a
// temporary folder, with a fake key store, fingerprint reader and file opener, wired to
// an AppState and the root window the way the application wires the shared ones.
class ShellFixture : public ::testing::Test {
protected:
    // One deferred call recorded by shell.schedule. context is a QPointer so runScheduled can tell
    // whether the object was destroyed in the meantime. milliseconds is kept but never read.
    struct Scheduled {
        int milliseconds;
        QPointer<QObject> context;
        std::function<void()> action;
    };

    // Member initialisers have already run in declaration order, so temp, auth and files exist
    // before ShellServices::over is built over them.
    ShellFixture()
    {
        // Points the authentication services at this fixture's fake fingerprint reader and prompt
        // presenter.
        authServices.fingerprint = &reader;
        authServices.presenter = &presenter;
        // Copies in the vault's tmp, wherever the test machine's runtime folder lives.
        files.setMemoryFolder([] { return QString(); });
        // The assignments below replace three of the hooks that over produced with ones the
        // fixture controls.
        shell = ShellServices::over(*temp.vault, auth, files);
        shell.databaseVersion = [this] { return temp.database->dataVersion(); };
        // Nothing runs on a timer: each request is queued in scheduled until a test calls
        // runScheduled.
        shell.schedule = [this](int ms, QObject* context, std::function<void()> action) {
            scheduled.push_back({ ms, context, std::move(action) });
        };
        // Records each path and answers with revealSucceeds, so a test can make revealing fail.
        shell.revealInFileViewer = [this](const QString& path) {
            revealed << path;
            return revealSucceeds;
        };
    }

    // The window, built over the state, is destroyed and its deferred deletions are flushed before
    // the state goes; the other members then go in reverse declaration order.
    ~ShellFixture() override
    {
        window.reset();
        settle();
        state.reset();
    }

    // Every hook captures this, so the returned collaborators must not outlive the fixture. Hooks
    // not set here, such as reloadHiddenApps, stay empty.
    AppStateCollaborators collaborators()
    {
        AppStateCollaborators c;
        c.vaultExists = [this] { return temp.vault->vaultExists(); };
        c.isVaultUnlocked = [this] { return temp.vault->isUnlocked(); };
        c.lockVault = [this] { temp.vault->lock(); };
        c.markAuthUnlocked = [this] { auth.markUnlocked(); };
        c.lockAuth = [this] { auth.lock(); };
        c.clearSensitiveCaches = [this] { files.clearSensitiveCaches(); };
        // The result of saveChangedCopies is dropped because the hook returns nothing.
        c.saveOpenedCopies = [this] { (void)files.saveChangedCopies(); };
        c.cleanupTemporaryExports = [this] { files.cleanupTemporaryExports(); };
        // The state and the main window ask the same hidden-app list, as in the program.
        c.isHiddenApp = [this](const QUuid& id) { return shell.hasHiddenApp && shell.hasHiddenApp(id); };
        return c;
    }

    // Replaces any earlier state and leaves window alone; makeWindow creates a state only when
    // none exists.
    AppState& makeState()
    {
        state = std::make_unique<AppState>(collaborators(), preferences, clock);
        return *state;
    }

    // The old window is destroyed and settled before the new one is built, so two root windows
    // never exist at once.
    RootWindow& makeWindow(LaunchMode mode = LaunchMode::normal)
    {
        if (!state)
            makeState();
        window.reset();
        settle();
        window = std::make_unique<RootWindow>(*state, shell, preferences, mode, false);
        window->show();
        settle();
        return *window;
    }

    // A failing ASSERT_TRUE returns only from this helper, so the calling test keeps running; the
    // message carries the error text.
    void createVault()
    {
        const Status created = temp.vault->createVault(kTestPassword);
        ASSERT_TRUE(created) << created.error().message().toStdString();
    }

    // A file outside the vault, ready to be imported.
    QString sourceFile(const QString& name, const QByteArray& contents)
    {
        // Source files go in their own temporary folder, not the vault, and opening with WriteOnly
        // truncates an existing file of that name.
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // The path is returned even if opening failed; only a non-fatal expectation records that
        // failure.
        return path;
    }

    // Searches only the root window's children by object name, and returns null when there is no
    // window or no match.
    template <typename W>
    W* find(const QString& name) const
    {
        return window ? window->findChild<W*>(name) : nullptr;
    }

    // The list is swapped out first, so actions that schedule more work add to a fresh list for a
    // later call. Entries whose context is gone, or was null from the start, are dropped without
    // running.
    void runScheduled()
    {
        auto pending = std::exchange(scheduled, {});
        for (Scheduled& s : pending) {
            if (s.context)
                s.action();
        }
    }

    // Declared first so it outlives every member built over its vault and database.
    TempVault temp;
    QTemporaryDir sources;
    FakeSecretStore store;
    KeychainManager keychain { store };
    FakeFingerprintReader reader;
    FakeAuthPromptPresenter presenter;
    LocalAuthServices authServices;
    // Shared by the authentication manager and each AppState this fixture makes.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    AuthManager auth { keychain, authServices, clock };
    // opened and openerScript are shared with the opener that files owns, so tests can still reach
    // them after the opener is handed over.
    std::shared_ptr<QStringList> opened = std::make_shared<QStringList>();
    std::shared_ptr<FakeFileOpener::Script> openerScript = std::make_shared<FakeFileOpener::Script>();
    FileManagerService files { *temp.vault, *temp.database, std::make_unique<FakeFileOpener>(opened, openerScript) };
    QTemporaryDir preferencesDir;
    // Settings go to an ini file in a private temporary folder, so tests never touch real
    // preferences.
    Preferences preferences { std::make_unique<QSettings>(preferencesDir.filePath(QStringLiteral("prefs.ini")),
                                                          QSettings::IniFormat) };
    ShellServices shell;
    std::vector<Scheduled> scheduled;
    QStringList revealed;
    bool revealSucceeds = true;
    std::unique_ptr<AppState> state;
    std::unique_ptr<RootWindow> window;
};

} // namespace Quillbox::Testing
