// End to end: a hidden app started through its original path runs the gate, the gate's
// xdg-open hands the launch link to the listening vault instance, and the hand-over
// starts the stored app.
#include "HiddenAppsFixture.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/Workspace.h"
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/screens/SingleInstance.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QUrlQuery>

#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Runs the event loop until `done` holds or ten seconds pass; no sleeping.
template <typename Predicate>
bool waitFor(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The fixture's service, but starting apps for real: the stored app leaves a mark when it
// runs. A private bin folder whose xdg-open hands links to `instance`.
class LaunchHandoverTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        HiddenAppsFixture::SetUp();
        service = std::make_unique<HiddenAppsService>(*vault.vault, HiddenAppsPlatform { *administrator, realWorkspace, launchServices, flags, *trash },
                                                      QDir(scratch.path()).filePath(QStringLiteral("QELT Vault.app")),
                                                      HiddenAppsService::Options { .quitWaiter = [](int) {}, .administratorCheck = {}, .recoveredAppsFolder = {} });
        store = std::make_unique<HiddenAppsStore>(*service, *vault.vault);
        store->reload();

        bin = QDir(scratch.path()).filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        ASSERT_EQ(::symlink(QFile::encodeName(QStringLiteral(QUILLBOX_FAKE_XDG_OPEN)).constData(), QFile::encodeName(bin + QStringLiteral("/xdg-open")).constData()),
                  0);
        instance = std::make_unique<SingleInstance>(QDir(scratch.path()).filePath(QStringLiteral("instance.sock")));
        ASSERT_TRUE(instance->listen());
        // What the application does with a link that arrives: read the identifier, launch.
        QObject::connect(instance.get(), &SingleInstance::messageReceived, store.get(), [this](const QUrl& url) {
            arrived.append(url);
            const auto id = AppState::parseLaunchURL(url);
            if (!id)
                return;
            store->launch(*id, store.get(), [this](Result<void> result) {
                launchResults.append(result ? QStringLiteral("ok") : result.error().message());
            });
        });

        marker = QDir(scratch.path()).filePath(QStringLiteral("ran"));
        program = QDir(scratch.path()).filePath(QStringLiteral("program.sh"));
        writeFile(program, "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(marker) + "'\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Starts a program the way a launcher would: by path, with our xdg-open first on PATH.
    int startThroughOriginalPath(const QString& path)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("QELT_TEST_INSTANCE_SOCKET"), instance->serverName());
        process.setProcessEnvironment(environment);
        process.setProgram(path);
        process.start();
        // The hand-off needs our event loop to answer, so wait for the end while serving it.
        if (!waitFor([&] { return process.state() == QProcess::NotRunning; }))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    LinuxWorkspace realWorkspace;
    std::unique_ptr<HiddenAppsStore> store;
    std::unique_ptr<SingleInstance> instance;
    QString bin;
    QString marker;
    QString program;
    QList<QUrl> arrived;
    QStringList launchResults;
};

TEST_F(LaunchHandoverTest, GateStartedThroughTheOriginalPathLaunchesTheStoredApp)
{
    struct Case {
        const char* name;
        bool appImage;
    };
    const Case cases[] = { { "bundle", false }, { "app image", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrived.clear();
        launchResults.clear();
        QFile::remove(marker);

        QString original;
        QString startPath;
        if (c.appImage) {
            original = QDir(apps).filePath(QStringLiteral("Tool.AppImage"));
            ASSERT_TRUE(QFile::copy(program, original));
            // A launcher runs the app image file itself.
            startPath = original;
        } else {
            original = makeBundle(apps, QStringLiteral("Demo.app"), QString(), QStringLiteral("Demo"), program);
            // Desktop entries start the executable inside the bundle.
            startPath = original + QStringLiteral("/Contents/MacOS/Demo");
        }
        std::optional<HiddenAppEntry> entry;
        store->hideApp(original, store.get(), [&](Result<HiddenAppEntry> hidden) {
            ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
            entry = *hidden;
        });
        ASSERT_TRUE(waitFor([&] { return entry.has_value(); }));
        ASSERT_TRUE(FileMoves::isSymlink(original));

        EXPECT_EQ(startThroughOriginalPath(startPath), 0);
        ASSERT_TRUE(waitFor([&] { return !arrived.isEmpty(); }));
        ASSERT_EQ(arrived.size(), 1);
        // The exact link, the identifier in upper case.
        const QString expected = QStringLiteral("qeltvault://launch?app=") + entry->id.toString(QUuid::WithoutBraces).toUpper();
        EXPECT_EQ(arrived.front().toString(QUrl::FullyEncoded), expected);
        EXPECT_EQ(QUrlQuery(arrived.front()).queryItemValue(QStringLiteral("app")), entry->id.toString(QUuid::WithoutBraces).toUpper());

        ASSERT_TRUE(waitFor([&] { return !launchResults.isEmpty(); }));
        EXPECT_EQ(launchResults, QStringList { QStringLiteral("ok") });
        // The stored copy ran, not the gate and not the original place.
        // The shell creates the file before it writes the line: wait for the line itself.
        ASSERT_TRUE(waitFor([&] { return !FileUtil::readAll(marker).valueOr(QByteArray()).trimmed().isEmpty(); }));
        const QString stored = *store->url(*entry);
        const QString expectedProgram = stored + (c.appImage ? QStringLiteral("/Contents/MacOS/Tool.AppImage") : QStringLiteral("/Contents/MacOS/Demo"));
        EXPECT_EQ(QString::fromUtf8(FileUtil::readAll(marker).valueOr(QByteArray())).trimmed(), expectedProgram);
    }
}

TEST_F(LaunchHandoverTest, LinkForAnUnknownAppLaunchesNothing)
{
    const QString original = makeBundle(apps, QStringLiteral("Demo.app"), QString(), QStringLiteral("Demo"), program);
    std::optional<HiddenAppEntry> entry;
    store->hideApp(original, store.get(), [&](Result<HiddenAppEntry> hidden) { entry = hidden ? std::optional(*hidden) : std::nullopt; });
    ASSERT_TRUE(waitFor([&] { return entry.has_value(); }));
    // The gate of an app whose entry has gone: the link arrives, the launch reports it.
    HiddenAppEntry stranger = *entry;
    stranger.id = QUuid::createUuid();
    const QString gate = LaunchGates::gateProgramPath(stranger, vault.directory());
    ASSERT_TRUE(LaunchGates::writeGatewayBundle(stranger, vault.directory(), flags, std::nullopt).ok());
    EXPECT_EQ(startThroughOriginalPath(gate), 0);
    ASSERT_TRUE(waitFor([&] { return !launchResults.isEmpty(); }));
    EXPECT_EQ(launchResults, QStringList { QStringLiteral("The stored app bundle is missing from the vault.") });
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
