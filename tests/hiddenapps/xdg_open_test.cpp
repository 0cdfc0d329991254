// A launch link opened with the real xdg-open reaches the program through the desktop
// entry it writes for itself, on a desktop xdg-open does not know (its own fallback reads
// Exec up to the first space) and on the desktops it hands over to. The program is a
// stand-in inside a bundle whose path has a space, as the real one has; it records how it
// was started. Everything lives in a throw-away home.
#include "WaitUntil.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Features/app/screens/DesktopEntry.h"
#include "Quillbox/Features/hiddenapps/LaunchLinkSetup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

struct Desktop {
    const char* name;
    const char* currentDesktop; // XDG_CURRENT_DESKTOP; empty = not set
    // The tool xdg-open hands the link to on that desktop (none: its own fallback).
    const char* tool;
};

void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

class XdgOpenTest : public ::testing::TestWithParam<Desktop> {};

TEST_P(XdgOpenTest, LaunchLinkStartsTheProgram)
{
    const Desktop desktop = GetParam();
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty())
        GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
    if (desktop.tool && QStandardPaths::findExecutable(QString::fromLatin1(desktop.tool)).isEmpty())
        GTEST_SKIP() << "xdg-open hands links to " << desktop.tool << " on " << desktop.name
                     << ", which is not installed here; it has no fallback of its own there";

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    const QString config = home + QStringLiteral("/.config");
    const QString marker = scratch.filePath(QStringLiteral("started"));
    const QString executable = home + QStringLiteral("/Applications/QELT Vault.app/Contents/MacOS/Quillbox");
    QDir().mkpath(QFileInfo(executable).absolutePath());
    {
        QFile program(executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(marker) + "'\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // What a normal start of the program writes: its entry, its launcher link, and the
    // handler line in mimeapps.list.
    const QString launcher = data + QStringLiteral("/com.quillbox.app");
    ASSERT_TRUE(DesktopEntry::ensure(data + QStringLiteral("/applications"), executable, launcher).ok());
    ASSERT_TRUE(LaunchLinkSetup::registerLaunchLinkHandler(LaunchLinkSetup::StartKind::normal, config + QStringLiteral("/mimeapps.list")).ok());

    QProcessEnvironment environment;
    for (const char* kept : { "PATH", "DBUS_SESSION_BUS_ADDRESS", "LANG" }) {
        if (qEnvironmentVariableIsSet(kept))
            environment.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
    }
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), scratch.filePath(QStringLiteral("no-system-data")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), scratch.filePath(QStringLiteral("no-system-config")));
    // A display is named (xdg-open asks for one before it looks for a link handler); none is reached.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":987"));
    if (*desktop.currentDesktop)
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(desktop.currentDesktop));

    const QString link = QStringLiteral("qeltvault://launch?app=0F8FAD5B-D9CB-469F-A165-70867728950E");
    QProcess open;
    open.setProcessEnvironment(environment);
    open.setWorkingDirectory(home);
    open.start(xdgOpen, { link });
    ASSERT_TRUE(open.waitForFinished(60000));
    EXPECT_EQ(open.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();

    // The program may be started in the background: wait for its record.
    ASSERT_TRUE(waitUntil([&] { return FileUtil::readAll(marker).valueOr(QByteArray()).count('\n') >= 2; }, 30000))
        << "the program was not started; xdg-open said: " << open.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(FileUtil::readAll(marker).valueOr(QByteArray())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.at(0), launcher + QLatin1Char('/') + DesktopEntry::launcherName) << "started through the launcher link";
    EXPECT_EQ(lines.at(1), link) << "the link arrives whole, as one argument";
}

INSTANTIATE_TEST_SUITE_P(Desktops, XdgOpenTest,
                         ::testing::Values(Desktop { "unknown desktop (openbox, plain window managers)", "", nullptr },
                                           Desktop { "GNOME", "GNOME", "gio" }, Desktop { "KDE", "KDE", "kfmclient" }),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                             return std::string(info.index == 0 ? "Unknown" : info.param.currentDesktop);
                         });

} // namespace
