// The deletion challenge over the real hidden-app service: once the deletion is authorised
// and the backup written, every hidden app goes back to where it was hidden from before the
// program goes to the Trash. One that cannot go back is reported with the place of its copy
// in the vault folder, and the deletion goes on.
#include "hiddenapps/HiddenAppsFixture.h"

#include "Quillbox/Features/app/ui/ChallengeHiddenApps.h"
#include "Quillbox/Features/deletion/DeletionChallengeController.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"

using namespace Quillbox;
using namespace Quillbox::Testing;
using Stage = DeletionChallengeController::Stage;

namespace {

class ChallengeHiddenAppsTest : public HiddenAppsFixture {
protected:
    // Authorised by the recovery phrase, ready to delete; `work` records the deletion's steps.
    std::unique_ptr<DeletionChallengeController> readyChallenge()
    {
        DeletionChallengeController::Services s;
        s.runInBackground = [](std::function<void()> job, std::function<void()> then) { job(); then(); };
        s.verifyPhrase = [](const QString&) { return true; };
        s.createBackup = [this]() -> Result<QString> {
            work << QStringLiteral("backup");
            return QStringLiteral("/Downloads/QELT-Vault-Backup-x");
        };
        s.restoreHiddenApps = [this] {
            work << QStringLiteral("restore");
            return returnHiddenApps(*service);
        };
        s.trashOriginalApp = [this] {
            work << QStringLiteral("trash");
            return Status();
        };
        s.uninstallAfterDeletion = [this] { work << QStringLiteral("uninstall"); };
        auto controller = std::make_unique<DeletionChallengeController>(s, session);
        for (int i = 0; i < DeletionChallengeController::kAttemptLimit; ++i) {
            controller->setPassword(QStringLiteral("wrong"));
            controller->submitPassword();
        }
        controller->setPhrase(QStringLiteral("phrase"));
        controller->submitPhrase();
        EXPECT_EQ(controller->stage(), Stage::ready);
        return controller;
    }

    DeletionChallengeSession session;
    QStringList work;
};

TEST_F(ChallengeHiddenAppsTest, AppsGoBackBeforeTheProgramGoesAndOneThatCannotIsReported)
{
    const QString frozen = QDir(scratch.path()).filePath(QStringLiteral("Frozen"));
    const QString editor = makeBundle(apps, QStringLiteral("Editor.app"), QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    const QString tool = makeBundle(frozen, QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"), QStringLiteral("Tool"));
    auto first = service->hideApp(editor);
    auto second = service->hideApp(tool);
    ASSERT_TRUE(first && second);
    const QString toolCopy = QDir(hiddenAppsFolder()).filePath(second->storedFolderName);
    // The editor runs: deleting the program asks it to quit rather than leave it behind a gate.
    const QString running = QDir(hiddenAppsFolder()).filePath(first->storedFolderName) + QStringLiteral("/Contents/MacOS/Editor");
    workspace.running = { { 4242, 1, running, { running } } };

    auto challenge = readyChallenge();
    {
        UnchangeableFolder unchangeable(frozen);
        if (!unchangeable.ok())
            GTEST_SKIP() << "cannot make a folder unchangeable here";
        challenge->beginDeletion();
    }

    // The deletion went on to the end.
    EXPECT_EQ(work, (QStringList { QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("trash"), QStringLiteral("uninstall") }));
    EXPECT_EQ(challenge->stage(), Stage::finished);
    EXPECT_TRUE(session.handledExit);

    // The editor is back in its place, its gate gone.
    EXPECT_TRUE(QFileInfo(editor).isDir() && !FileMoves::isSymlink(editor));
    EXPECT_TRUE(QFileInfo(editor + QStringLiteral("/Contents/MacOS/Editor")).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(LaunchGates::gatewayBundlePath(*first, vault.directory())));
    EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });

    // The tool could not go back: it stays whole in the vault folder, reported with that place.
    ASSERT_EQ(challenge->hiddenAppReturns().size(), 2u);
    const auto& returned = challenge->hiddenAppReturns();
    EXPECT_EQ(returned[0].name, QStringLiteral("Editor"));
    EXPECT_EQ(returned[0].restoredPath, editor);
    EXPECT_EQ(returned[1].name, QStringLiteral("Tool"));
    EXPECT_FALSE(returned[1].restoredPath.has_value());
    EXPECT_EQ(returned[1].vaultCopyPath, toolCopy);
    EXPECT_TRUE(QFileInfo(toolCopy + QStringLiteral("/Contents/MacOS/Tool")).isExecutable());
    const QString report = challenge->hiddenAppsReport();
    EXPECT_TRUE(report.contains(QStringLiteral("✓ Editor — restored to ") + editor)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("✗ Tool — not restored: ")) && report.contains(QStringLiteral("at ") + toolCopy))
        << report.toStdString();
    auto left = HiddenAppsCatalogue::load(vault.directory(), *vault.vault->getMasterKey());
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, std::vector<HiddenAppEntry> { *second });
}

// The recovery phrase opens no vault: the list stays sealed, and each stored app is
// reported where it stays, in words that do not send the user to a program being deleted.
TEST_F(ChallengeHiddenAppsTest, WithoutTheVaultKeyEveryAppIsReportedWhereItStays)
{
    auto hidden = service->hideApp(makeBundle(apps, QStringLiteral("Editor.app"), QString(), QStringLiteral("Editor")));
    ASSERT_TRUE(hidden);
    vault.vault->lock();
    auto challenge = readyChallenge();
    challenge->beginDeletion();
    EXPECT_EQ(challenge->stage(), Stage::finished);
    ASSERT_EQ(challenge->hiddenAppReturns().size(), 1u);
    const auto& returned = challenge->hiddenAppReturns().front();
    EXPECT_EQ(returned.name, QStringLiteral("Editor"));
    EXPECT_EQ(returned.problem, QStringLiteral("The hidden-app list can only be opened with the vault password."));
    EXPECT_EQ(returned.vaultCopyPath, QDir(hiddenAppsFolder()).filePath(hidden->storedFolderName));
}

} // namespace
