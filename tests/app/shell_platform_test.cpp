/*
 * Checks the desktop-integration helpers against real files in temporary folders: finding an
 * application for a file's MIME types, formatting sizes and the vault's location, writing the
 * desktop entry and its launcher link, and passing a launch URL from a second start to the running
 * instance. Most cases build their own folder tree or socket name under a QTemporaryDir, so no
 * case sees another's files. The last three cases start the built program itself, with
 * XDG_RUNTIME_DIR and the other home-related variables pointed at temporary folders and the
 * offscreen platform, and observe it only from outside: its exit status and the files it removes
 * or writes.
 */
#include "WaitUntil.h"

#include "Quillbox/Features/app/screens/DesktopApplications.h"
#include "Quillbox/Features/app/screens/DesktopEntry.h"
#include "Quillbox/Features/app/screens/ShellServices.h"
#include "Quillbox/Features/app/screens/SingleInstance.h"

#include "Quillbox/Core/store/VaultObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quillbox;
using Quillbox::Testing::waitUntil;

namespace {

// Each case lays out its own folder tree. "config" is the only configuration folder; "data" and
// "system" are the data folders, searched in that order. The result is whether any listed type has
// an application whose entry really exists.
TEST(DesktopApplications, FindsAnApplicationOnlyWhereTheAssociationsNameOne)
{
    // One user's folders and one system folder, written as a desktop leaves them.
    struct File {
        // A relative path such as "system/applications/mimeinfo.cache"; parent folders are made on
        // the fly.
        const char* path; // inside the case's root
        const char* contents;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        // The file's types, most specific first, as mimeTypesOfFile returns them.
        QStringList types;
        bool found;
    };
    const char* editor = "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n";
    const Case cases[] = {
        { "nothing installed", {}, { QStringLiteral("text/plain") }, false },
        { "system cache names an installed entry",
          { { "system/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=editor.desktop;\n" },
            { "system/applications/editor.desktop", editor } },
          { QStringLiteral("text/plain") }, true },
        { "cache names an entry that is gone",
          { { "system/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=gone.desktop;\n" } },
          { QStringLiteral("text/plain") }, false },
        { "an ancestor type has an application",
          { { "system/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=editor.desktop;\n" },
            { "system/applications/editor.desktop", editor } },
          { QStringLiteral("text/x-csrc"), QStringLiteral("text/plain") }, true },
        { "another type only",
          { { "system/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=editor.desktop;\n" },
            { "system/applications/editor.desktop", editor } },
          { QStringLiteral("text/plain") }, false },
        { "user's default in mimeapps.list",
          { { "config/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n" },
            { "data/applications/editor.desktop", editor } },
          { QStringLiteral("text/plain") }, true },
        { "user removed the only association",
          { { "config/mimeapps.list", "[Removed Associations]\ntext/plain=editor.desktop;\n" },
            { "system/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=editor.desktop;\n" },
            { "system/applications/editor.desktop", editor } },
          { QStringLiteral("text/plain") }, false },
        { "folder without a cache: the entries' MimeType lines",
          { { "data/applications/tools/editor.desktop",
              "[Desktop Entry]\nType=Application\nMimeType=text/markdown;text/plain;\nExec=editor %f\n" } },
          { QStringLiteral("text/plain") }, true },
        { "a MimeType line of another group does not count",
          { { "data/applications/editor.desktop", "[Desktop Action New]\nMimeType=text/plain;\n" } },
          { QStringLiteral("text/plain") }, false },
    };
    for (const Case& c : cases) {
        // A fresh root per case, so an entry or cache written for one case cannot satisfy the
        // next.
        QTemporaryDir root;
        for (const File& f : c.files) {
            const QString path = root.filePath(QString::fromUtf8(f.path));
            // Entries can sit in subfolders (the "tools" case), so every parent folder is made
            // before the file is written.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // ASSERT aborts the whole test, not just this case, because a missing file would make
            // every later expectation meaningless.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.contents);
        }
        // The first list holds the configuration folders (where mimeapps.list is read), the second
        // the data folders whose "applications" subfolders hold caches and entries.
        const DesktopApplications applications({ root.filePath(QStringLiteral("config")) },
                                               { root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("system")) });
        // The case's description is streamed into the failure message, so a failing row names
        // itself.
        EXPECT_EQ(applications.hasApplicationFor(c.types), c.found) << c.what;
    }
    // A file's own type comes first, its ancestors follow.
    QTemporaryDir dir;
    // A small C program with a .c name, so the detected type has a more specific type than plain
    // text.
    QFile source(dir.filePath(QStringLiteral("main.c")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("int main(void) { return 0; }\n");
    source.close();
    // The list starts with the file's own type; ancestors such as text/plain follow, which is why
    // the cases above can pass a specific type ahead of text/plain.
    const QStringList types = DesktopApplications::mimeTypesOfFile(source.fileName());
    EXPECT_EQ(types.value(0), QStringLiteral("text/x-csrc"));
    EXPECT_TRUE(types.contains(QStringLiteral("text/plain")));
}

// Sizes use decimal units with at least one KB shown. For example, 999'499 bytes is 999.499 KB and
// shows as "999 KB", while 999'500 rounds to 1000 KB and is shown as "1 MB". MB shows one decimal
// (1'250'000 is "1.3 MB") and GB two ("3.21 GB"); a zero fraction is dropped ("52 MB"); only 0
// gets the words "Zero KB".
TEST(ShellFormatting, ByteCountsInFileStyle)
{
    const std::pair<qint64, const char*> cases[] = {
        { 0, "Zero KB" },       { 1, "1 KB" },          { 499, "1 KB" },     { 4200, "4 KB" },
        { 999'499, "999 KB" },  { 999'500, "1 MB" },    { 1'250'000, "1.3 MB" }, { 52'000'000, "52 MB" },
        { 3'210'000'000, "3.21 GB" },
    };
    // The byte count is streamed into any failure message to identify the row.
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(fileStyleByteCount(bytes), QString::fromLatin1(expected)) << bytes;
}

// Trailing slashes on either path are ignored, the home prefix becomes "~" only when it ends at a
// folder boundary, and a home of "/" never turns a path into a tilde form.
TEST(ShellFormatting, VaultLocationUsesTildeForHome)
{
    EXPECT_EQ(vaultLocationText(QStringLiteral("/home/ada/.local/share/Quillbox"), QStringLiteral("/home/ada")),
              QStringLiteral("~/.local/share/Quillbox"));
    EXPECT_EQ(vaultLocationText(QStringLiteral("/home/ada/.local/share/Quillbox/"), QStringLiteral("/home/ada/")),
              QStringLiteral("~/.local/share/Quillbox"));
    EXPECT_EQ(vaultLocationText(QStringLiteral("/home/adam/Quillbox"), QStringLiteral("/home/ada")),
              QStringLiteral("/home/adam/Quillbox"))
        << "only a whole folder name is the home folder";
    EXPECT_EQ(vaultLocationText(QStringLiteral("/data/Quillbox"), QStringLiteral("/")), QStringLiteral("/data/Quillbox"));
}

// Inside the double quotes, each quote, dollar and backtick in the path gets two backslashes, each
// backslash becomes four, and "%" is doubled; " %u" is always appended.
TEST(DesktopEntry, ExecLineQuotesTheBundlePath)
{
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("/opt/QELT Vault.app/Contents/MacOS/Quillbox"),
          QStringLiteral("\"/opt/QELT Vault.app/Contents/MacOS/Quillbox\" %u") },
        { QStringLiteral("/a/\"quoted\"/Q"), QStringLiteral("\"/a/\\\\\"quoted\\\\\"/Q\" %u") },
        { QStringLiteral("/a/$HOME/`x`/Q"), QStringLiteral("\"/a/\\\\$HOME/\\\\`x`/Q\" %u").replace(QStringLiteral("`x`"), QStringLiteral("`x\\\\`")) },
        { QStringLiteral("/a\\b/Q"), QStringLiteral("\"/a\\\\\\\\b/Q\" %u") },
        { QStringLiteral("/100%/Q"), QStringLiteral("\"/100%%/Q\" %u") },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(DesktopEntry::execLine(path), expected) << path.toStdString();
    // A newline would start a new key in the entry file, so such a path yields no Exec line at
    // all, as does an empty path.
    EXPECT_FALSE(DesktopEntry::execLine(QStringLiteral("/a\nExec=/bin/evil")).has_value());
    EXPECT_FALSE(DesktopEntry::execLine(QString()).has_value());
}

// The entry starts the program through a link with a plain path, so desktops that take
// Exec apart at spaces (xdg-open's own fallback) start it too; without a plain link path
// the executable is named, quoted.
TEST(DesktopEntry, WrittenWhenMissingOrStale)
{
    // Every file and link goes under this throw-away folder, standing in for the home folder.
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral(".local/share/applications"));
    const QString launcher = home.filePath(QStringLiteral(".local/share/com.quillbox.app"));
    const QString link = QDir(launcher).filePath(DesktopEntry::launcherName);
    const QString exe = home.filePath(QStringLiteral("QELT Vault.app/Contents/MacOS/Quillbox"));
    const QString path = QDir(folder).filePath(DesktopEntry::fileName);
    // Precondition for the Exec expectations below: the temporary folder's own path must hold no
    // character that would force quoting.
    ASSERT_TRUE(DesktopEntry::isPlainExecPath(link)) << link.toStdString();

    // First call with no entry present: the file is created and the launcher link made.
    auto first = DesktopEntry::ensure(folder, exe, launcher);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, DesktopEntry::Outcome::written) << "missing";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/qeltvault;\n")));
    // The Exec line names the link, unquoted, not the executable whose path has a space.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + link + QStringLiteral(" %u\n"))) << text.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), exe);
    // Gone from menus once the program is gone (the link then leads nowhere).
    EXPECT_TRUE(text.contains(QStringLiteral("\nTryExec=") + link + QStringLiteral("\n")));
    // TryExec is not quoted but still escaped once: the single backslash of /a\b/Q is written as
    // two.
    const QByteArray backslash = *DesktopEntry::contents(QStringLiteral("/a\\b/Q"));
    EXPECT_TRUE(backslash.contains("\nTryExec=/a\\\\b/Q\n")) << backslash.toStdString();

    // Same inputs a second time: nothing is rewritten.
    auto again = DesktopEntry::ensure(folder, exe, launcher);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, DesktopEntry::Outcome::unchanged);

    // The program moved: the link follows it, in place; the entry stays as it was.
    const QString moved = home.filePath(QStringLiteral("Apps/QELT Vault.app/Contents/MacOS/Quillbox"));
    // Only the executable changed; the link is re-pointed, and its path, hence the entry's text,
    // stays the same.
    auto relinked = DesktopEntry::ensure(folder, moved, launcher);
    ASSERT_TRUE(relinked);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), moved);
    // The launcher folder must end up holding exactly the link, with no extra entries, hidden
    // files included.
    EXPECT_TRUE(QDir(launcher).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) == QStringList { DesktopEntry::launcherName })
        << "no temporary link left behind";

    // A launcher folder whose path a desktop would split: the executable, quoted.
    const QString awkward = home.filePath(QStringLiteral("my data/com.quillbox.app"));
    // A space in the launcher folder makes the link path not plain, so Exec falls back to the
    // quoted executable and the entry's text changes.
    auto quoted = DesktopEntry::ensure(folder, moved, awkward);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, DesktopEntry::Outcome::written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString rewritten = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(rewritten.contains(QStringLiteral("\nExec=\"") + moved + QStringLiteral("\" %u\n"))) << rewritten.toStdString();
    // With the quoted executable in Exec, the launcher folder is not even created.
    EXPECT_FALSE(QFileInfo::exists(awkward)) << "no link is made where it would not be used";
}

// Plain means absolute with no whitespace, quote, backslash, "$", "*", "%" or "~"; letters outside
// ASCII are allowed.
TEST(DesktopEntry, PlainExecPaths)
{
    const std::pair<const char*, bool> cases[] = {
        { "/home/ada/.local/share/com.quillbox.app/Quillbox", true },
        { "/home/zo\u00eb/.local/share/com.quillbox.app/Quillbox", true },
        { "/usr/lib/qeltvault/Quillbox", true },
        { "/home/ada/QELT Vault.app/Contents/MacOS/Quillbox", false },
        { "/home/a\tb/Q", false },
        { "/home/$USER/Q", false },
        { "/home/*/Q", false },
        { "/home/a\"b/Q", false },
        { "/home/a'b/Q", false },
        { "/home/a\\b/Q", false },
        { "/home/100%/Q", false },
        { "/home/~ada/Q", false },
        { "relative/Q", false },
    };
    for (const auto& [path, plain] : cases) {
        EXPECT_EQ(DesktopEntry::isPlainExecPath(QString::fromUtf8(path)), plain) << path;
        // A plain path goes into Exec as it is, unquoted, followed by " %u".
        if (plain) {
            EXPECT_EQ(DesktopEntry::execLine(QString::fromUtf8(path)), QString::fromUtf8(path) + QStringLiteral(" %u")) << path;
        }
    }
}

// Only arguments after the program's name are looked at; the qeltvault scheme and host match in
// any letter case, and other schemes or options give an empty URL.
TEST(SingleInstance, LaunchURLFromArguments)
{
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(launchURLFromArguments({ QStringLiteral("Quillbox"), QStringLiteral("qeltvault://launch?app=") + id }),
              QUrl(QStringLiteral("qeltvault://launch?app=") + id));
    // Upper-case input is accepted, and the URL's host comes back as "launch".
    EXPECT_EQ(launchURLFromArguments({ QStringLiteral("Quillbox"), QStringLiteral("QELTVAULT://LAUNCH?app=") + id })
                  .host(),
              QStringLiteral("launch"));
    EXPECT_TRUE(launchURLFromArguments({ QStringLiteral("qeltvault://launch?app=") + id }).isEmpty())
        << "the program's own name is not an argument";
    EXPECT_TRUE(launchURLFromArguments({ QStringLiteral("Quillbox"), QStringLiteral("https://example.org") }).isEmpty());
    EXPECT_TRUE(launchURLFromArguments({ QStringLiteral("Quillbox"), QStringLiteral("--deletion-challenge") }).isEmpty());
}

TEST(SingleInstance, RunningInstanceReceivesWhatALaterStartHandsOver)
{
    // Both instances share one socket name, a path in a temporary folder.
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("instance"));
    SingleInstance running(name);
    SingleInstance later(name);
    // Before listen() there is no server, so a hand-off reports failure; a later start then knows
    // it is the only one.
    EXPECT_FALSE(later.handOff(QUrl())) << "nobody listens yet";
    ASSERT_TRUE(running.listen());
    // The spy records each messageReceived emission; its first argument is the URL handed over.
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    const QUrl url(QStringLiteral("qeltvault://launch?app=0F8FAD5B-D9CB-469F-A165-70867728950E"));
    ASSERT_TRUE(later.handOff(url));
    // Delivery runs through the event loop, so the spy is polled rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toUrl(), url);

    // An empty URL is still delivered, as an empty message.
    ASSERT_TRUE(later.handOff(QUrl()));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_TRUE(received.at(1).at(0).toUrl().isEmpty()) << "a bare start only asks for the window";

    // A peer that streams without ever ending its line is cut off, not buffered forever.
    QLocalSocket flood;
    flood.connectToServer(name);
    ASSERT_TRUE(flood.waitForConnected(2000));
    // Four times the maximum message length, with no newline, so the server can never see a
    // complete message.
    flood.write(QByteArray(SingleInstance::kMaximumMessageLength * 4, 'x'));
    flood.flush();
    EXPECT_TRUE(waitUntil([&] {
        // A short blocking wait in each poll gives the client socket a chance to notice that the
        // server closed the connection.
        flood.waitForReadyRead(10);
        return flood.state() == QLocalSocket::UnconnectedState;
    }));
    // The flood produced no message; the count stays at the two real hand-offs.
    EXPECT_EQ(received.size(), 2);
}

TEST(SingleInstance, LeftoverSocketOfACrashedRunIsReplaced)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("instance"));
    // An ordinary file at the socket's path, as a run that ended without removing its socket
    // leaves one.
    QFile leftover(name);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance running(name);
    // listen() must succeed despite the file already occupying the name.
    EXPECT_TRUE(running.listen());
}

TEST(SingleInstance, SecondStartOfTheProgramHandsOverAndExits)
{
    QTemporaryDir runtime;
    // Owner-only permissions on the runtime folder, so the started program finds it as a per-user
    // runtime folder.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The same socket name the program builds from XDG_RUNTIME_DIR, so the second start finds this
    // listener.
    SingleInstance running(QDir(runtime.path()).filePath(QStringLiteral("com.quillbox.app.instance")));
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the started program at this test's runtime folder, and the offscreen platform lets it
    // run without a display.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess second;
    second.setProcessEnvironment(env);
    const QString url = QStringLiteral("qeltvault://launch?app=0F8FAD5B-D9CB-469F-A165-70867728950E");
    // QUILLBOX_APP_EXECUTABLE holds the built program's path; the URL is its only argument.
    second.start(QStringLiteral(QUILLBOX_APP_EXECUTABLE), { url });
    ASSERT_TRUE(second.waitForStarted());
    // The second start must end on its own after handing over; a program that stays running fails
    // here.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The URL arrives at this test's listener only after the child has written it, so it is polled
    // again.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toUrl(), QUrl(url));
}

TEST(ProgramLifeCycle, TemporaryCopiesAreErasedAtStartAndAtQuit)
{
    // Separate home and runtime folders keep the started program's vault, settings and socket
    // apart from anything real.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString dataHome = home.filePath(QStringLiteral(".local/share"));
    const QString tmp = dataHome + QStringLiteral("/Quillbox/tmp");
    // Recreates the tmp folder if needed and reports success only when all nine bytes were
    // written.
    auto plant = [&](const QString& name) {
        QDir().mkpath(tmp);
        QFile copy(QDir(tmp).filePath(name));
        return copy.open(QIODevice::WriteOnly) && copy.write("decrypted") == 9;
    };
    const QString leftover = QDir(tmp).filePath(QStringLiteral("left-by-a-crash.txt"));
    // A file planted before start, standing for a decrypted copy left by an earlier run that
    // crashed.
    ASSERT_TRUE(plant(QStringLiteral("left-by-a-crash.txt")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUILLBOX_APP_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted());
    // The whole folder goes at start; until it has, a file planted in it could go with it.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(tmp) || program.state() == QProcess::NotRunning; }));
    EXPECT_FALSE(QFile::exists(leftover));
    // Tells apart the two ways the wait could end: the folder must have gone while the program
    // still runs.
    ASSERT_EQ(program.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(QDir(dataHome).filePath(QStringLiteral("applications/com.quillbox.app.desktop"))))
        << "the desktop entry is written at start-up";

    // A copy opened during the session is gone once the session ends the program.
    const QString opened = QDir(tmp).filePath(QStringLiteral("opened-today.txt"));
    // Retried because the folder has just been removed and may still be changing while the program
    // starts up.
    ASSERT_TRUE(waitUntil([&] { return plant(QStringLiteral("opened-today.txt")); }));
    // terminate() sends a quit request the program must handle: the checks below need a normal
    // exit with code 0 and the copy erased.
    program.terminate();
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(opened));
}

} // namespace
