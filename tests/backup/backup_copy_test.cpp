// The built program, copied into a real deletion backup and started from there (offscreen):
// it shows the backup screen even while the live program runs, instead of handing itself
// over to it, and leaves the live installation's desktop entry and link handler alone.
#include "TempVault.h"
#include "TreeFiles.h"
#include "WaitUntil.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// A program of the bundle, started with the test's own folders; ended with SIGTERM.
struct Running {
    explicit Running(const QString& program, const QProcessEnvironment& environment)
    {
        process.setProgram(program);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        process.waitForStarted();
    }
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    // Also brings the process's state up to date (there is no event loop here).
    QString output()
    {
        process.waitForReadyRead(0);
        seen += process.readAll();
        return QString::fromUtf8(seen);
    }
    QProcess process;
    QByteArray seen;
};

TEST(BackupCopy, StartedFromABackupFolderShowsTheBackupScreenBesideTheLiveProgram)
{
    // The vault lives in <data>/Quillbox, as the programs started below will look for it.
    TempVault vault;
    ASSERT_TRUE(vault.vault->createVault(kTestPassword));
    {
        FileManagerService files(*vault.vault, *vault.database);
        QTemporaryDir scratch;
        const QString source = scratch.filePath(QStringLiteral("notes.txt"));
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("kept in the backup");
        out.close();
        ASSERT_TRUE(files.importFile(source, std::nullopt));
    }
    const QString data = vault.root.path();
    QTemporaryDir home;
    const QString run = home.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run));
    ::chmod(QFile::encodeName(run).constData(), 0700);

    // A real deletion backup of the vault and of the built program.
    const QString builtBundle = QStringLiteral(QUILLBOX_BUNDLE_DIR);
    DeletionBackupManager::Options options;
    options.protectedPaths = [builtBundle] {
        return std::optional(DeletionBackupManager::ProtectedPaths { builtBundle, std::nullopt });
    };
    options.downloadsFolder = [&home] { return home.filePath(QStringLiteral("Downloads")); };
    DeletionBackupManager backups(*vault.vault, *vault.database, options);
    auto made = backups.createBackup(builtBundle);
    ASSERT_TRUE(made) << made.error().message().toStdString();
    vault.vault->lock();
    vault.database->close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // The live program: it writes its menu entry and link handler at start.
    const QString entry = data + QStringLiteral("/applications/com.quillbox.app.desktop");
    const QString mimeapps = home.filePath(QStringLiteral("config/mimeapps.list"));
    Running live(builtBundle + QStringLiteral("/Contents/MacOS/Quillbox"), environment);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(entry) && QFileInfo::exists(mimeapps); }))
        << live.output().toStdString();
    QFile::remove(entry);
    const QByteArray handlers = readFile(mimeapps);

    // The copy in the backup: it keeps running with the backup screen.
    const QString copy = made->folder + QStringLiteral("/") + DeletionBackupManager::appFolderName + QStringLiteral("/Contents/MacOS/Quillbox");
    ASSERT_TRUE(QFileInfo(copy).isExecutable());
    Running fromBackup(copy, environment);
    ASSERT_TRUE(waitUntil([&] { return fromBackup.output().contains(QStringLiteral("running from the backup in")); }))
        << fromBackup.output().toStdString();
    EXPECT_TRUE(fromBackup.output().contains(made->folder)) << fromBackup.output().toStdString();
    EXPECT_FALSE(fromBackup.process.waitForFinished(0)) << "handed itself over to the live program";
    EXPECT_FALSE(live.process.waitForFinished(0));
    EXPECT_FALSE(QFileInfo::exists(entry)) << "the copy rewrote the live menu entry";
    EXPECT_EQ(readFile(mimeapps), handlers);
}

} // namespace
