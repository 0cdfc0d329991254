// Renders the README screenshots from the real screens over the real shared services:
// onboarding, then a vault created through it with a few sample files, then the lock
// screen. Run it through scripts/screenshots, which gives it a throw-away home folder.
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/Preferences.h"
#include "Quillbox/Features/app/screens/MainWindowController.h"
#include "Quillbox/Features/app/screens/OnboardingController.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"
#include "Quillbox/Features/app/ui/OnboardingView.h"
#include "Quillbox/Features/app/ui/RootWindow.h"
#include "Quillbox/Features/app/ui/SharedServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using namespace Quillbox;

namespace {

bool waitUntil(const std::function<bool()>& done, int limitMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool save(QWidget& window, const QString& folder, const QString& name)
{
    settle();
    const QString path = QDir(folder).filePath(name);
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QString writeSample(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    Preferences preferences;
    AppState state(AppStateCollaborators::fromSharedServices(), preferences);
    ShellServices services = sharedShellServices();
    services.revealInFileViewer = [](const QString&) { return true; };
    if (!state.isOnboardingRequired()) {
        std::fprintf(stderr, "a vault already exists here; run with a throw-away home folder\n");
        return 1;
    }

    RootWindow window(state, services, preferences, LaunchMode::normal, false);
    window.show();
    if (!save(window, output, QStringLiteral("onboarding.png")))
        return 1;

    // Create the vault through the onboarding screen.
    auto* onboarding = qobject_cast<OnboardingView*>(window.currentScreenWidget());
    if (onboarding == nullptr)
        return 1;
    OnboardingController& flow = onboarding->controller();
    flow.next();
    flow.setPassword(QStringLiteral("screenshot passphrase 2026"));
    flow.setConfirmPassword(QStringLiteral("screenshot passphrase 2026"));
    flow.next();
    flow.createVault();
    if (!waitUntil([&] { return window.currentScreen() == RootScreen::main; })) {
        std::fprintf(stderr, "the vault was not created\n");
        return 1;
    }

    QTemporaryDir samples;
    FileManagerService& files = FileManagerService::shared();
    auto folder = files.createFolder(QStringLiteral("Travel Plans"), std::nullopt);
    (void)files.createFolder(QStringLiteral("Tax Returns"), std::nullopt);
    (void)files.importFilesNow(
        {
            writeSample(samples, QStringLiteral("Quarterly Report.pdf"), QByteArray(184'320, 'r')),
            writeSample(samples, QStringLiteral("Passport Scan.png"), QByteArray(2'450'000, 'p')),
            writeSample(samples, QStringLiteral("Recovery Codes.txt"), QByteArrayLiteral("1234-5678\n8765-4321\n")),
            writeSample(samples, QStringLiteral("Lease Agreement.docx"), QByteArray(61'440, 'l')),
        },
        std::nullopt);
    if (folder)
        (void)files.importFilesNow({ writeSample(samples, QStringLiteral("Boarding Pass.pdf"), QByteArray(90'000, 'b')) },
                                   folder->id);

    auto* main = qobject_cast<MainWindowView*>(window.currentScreenWidget());
    if (main == nullptr)
        return 1;
    MainWindowController& browser = main->controller();
    browser.goToRoot();
    for (const VaultObject& item : files.items()) {
        const QString name = files.displayName(item);
        if (name == QLatin1String("Recovery Codes.txt"))
            (void)files.toggleFavorite(item);
    }
    for (const VaultObject& item : files.items()) {
        if (files.displayName(item) == QLatin1String("Quarterly Report.pdf"))
            browser.selectItem(item.id);
    }
    if (!save(window, output, QStringLiteral("main-window.png")))
        return 1;

    state.lock();
    settle();
    if (window.currentScreen() != RootScreen::locked || !save(window, output, QStringLiteral("lock-screen.png")))
        return 1;

    FileManagerService::shared().cleanupTemporaryExports();
    return 0;
}
