/*
 * Checks that platformText and platformTitle rewrite strings naming macOS features (Touch ID,
 * Finder, Mac Password, LaunchAgent and others) into Linux words: platformText for running text,
 * platformTitle for title-cased text. Each case gives a source string with both expected results,
 * including strings that must stay unchanged. The second test feeds every platformWordTable
 * entry's own replacement back through the functions, so a second pass must leave the text
 * unchanged.
 */
#include "Quillbox/Core/common/PlatformWords.h"

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

// Replacements are lower case inside running text and capitalised at the start of a sentence; in
// titles only the replaced words are capitalised, and the rest of the string stays as written.
// Some words get an article in running text: Finder becomes "the file manager" mid-sentence but
// "File Manager" after "Show in".
TEST(PlatformWords, OnlyThePlatformsWordsChange)
{
    struct Case {
        QString original;
        QString text;  // in running text
        QString title; // as a title
    };
    // The last three cases bound the matching: a word after ". " counts as a sentence start, "Face
    // ID" is not replaced, "Mac" is matched only as a whole word so Machine and Macintosh stay as
    // they are, and a null string stays null.
    const Case cases[] = {
        { QStringLiteral("Touch ID is not available on this Mac."), QStringLiteral("Fingerprint is not available on this computer."),
          QStringLiteral("Fingerprint is not available on This Computer.") },
        { QStringLiteral("Unlock with your password, Touch ID, or face"),
          QStringLiteral("Unlock with your password, fingerprint, or face"),
          QStringLiteral("Unlock with your password, Fingerprint, or face") },
        { QStringLiteral("Verify with Touch ID"), QStringLiteral("Verify with fingerprint"), QStringLiteral("Verify with Fingerprint") },
        { QStringLiteral("Step 3 of 3 \u00b7 Touch ID"), QStringLiteral("Step 3 of 3 \u00b7 Fingerprint"),
          QStringLiteral("Step 3 of 3 \u00b7 Fingerprint") },
        { QStringLiteral("Enable Touch ID unlock"), QStringLiteral("Enable fingerprint unlock"), QStringLiteral("Enable Fingerprint unlock") },
        { QStringLiteral("Show in Finder"), QStringLiteral("Show in File Manager"), QStringLiteral("Show in File Manager") },
        { QStringLiteral("Show Backup in Finder"), QStringLiteral("Show Backup in File Manager"),
          QStringLiteral("Show Backup in File Manager") },
        { QStringLiteral("It will be visible in Finder and is no longer protected"),
          QStringLiteral("It will be visible in the file manager and is no longer protected"),
          QStringLiteral("It will be visible in File Manager and is no longer protected") },
        { QStringLiteral("Unlock with Touch ID or Mac Password"), QStringLiteral("Unlock with fingerprint or login password"),
          QStringLiteral("Unlock with Fingerprint or Login Password") },
        { QStringLiteral("Use Mac Password"), QStringLiteral("Use Login Password"), QStringLiteral("Use Login Password") },
        { QStringLiteral("Touch ID or the Mac login password is not available."),
          QStringLiteral("Fingerprint or the login password is not available."),
          QStringLiteral("Fingerprint or the Login Password is not available.") },
        { QStringLiteral("Private, encrypted file management for macOS"),
          QStringLiteral("Private, encrypted file management for Linux"), QStringLiteral("Private, encrypted file management for Linux") },
        { QStringLiteral("\u201cX\u201d is protected by macOS (System Integrity Protection), so no app is allowed to move it."),
          QStringLiteral("\u201cX\u201d is owned by the system's package manager, so no app is allowed to move it."),
          QStringLiteral("\u201cX\u201d is Owned by the System's Package Manager, so no app is allowed to move it.") },
        { QStringLiteral("Only macOS application bundles (.app) can be hidden."),
          QStringLiteral("Only app bundles (.app) and AppImages can be hidden."),
          QStringLiteral("Only App Bundles (.app) and AppImages can be hidden.") },
        { QStringLiteral("It disappears from macOS\nThe app no longer shows up in Finder, Launchpad, or Spotlight."),
          QStringLiteral("It disappears from Linux\nThe app no longer shows up in the file manager, the application menu, or desktop search."),
          QStringLiteral("It disappears from Linux\nThe app no longer shows up in File Manager, Application Menu, or Desktop Search.") },
        { QStringLiteral("a protected Application Support folder that stays hidden in Finder."),
          QStringLiteral("a protected data folder that stays hidden in the file manager."),
          QStringLiteral("a protected Data Folder that stays hidden in File Manager.") },
        { QStringLiteral("The background LaunchAgent could not be loaded."),
          QStringLiteral("The background service could not be loaded."), QStringLiteral("The Background Service could not be loaded.") },
        // The sentence's first word is capitalised; nothing else is touched.
        { QStringLiteral("Saved. Touch ID next."), QStringLiteral("Saved. Fingerprint next."), QStringLiteral("Saved. Fingerprint next.") },
        { QStringLiteral("Set Up Face ID \u2014 Machine, Macintosh"), QStringLiteral("Set Up Face ID \u2014 Machine, Macintosh"),
          QStringLiteral("Set Up Face ID \u2014 Machine, Macintosh") },
        { QString(), QString(), QString() },
    };
    for (const Case& c : cases) {
        // The trace names the failing source string, since one test covers every case.
        SCOPED_TRACE(c.original.toStdString());
        EXPECT_EQ(platformText(c.original), c.text);
        EXPECT_EQ(platformTitle(c.original), c.title);
    }
}

// Each table entry holds an original with its sentence and title forms; if any replacement
// contained an original from the table, the second pass would change it again and this check would
// fail.
TEST(PlatformWords, NoReplacementBringsBackAWordOfTheTable)
{
    // Replacing twice gives the same text: nothing of the other platform survives a pass.
    for (const PlatformWord& word : platformWordTable()) {
        SCOPED_TRACE(word.original.toStdString());
        EXPECT_EQ(platformText(word.sentence), word.sentence);
        EXPECT_EQ(platformTitle(word.title), word.title);
    }
}

} // namespace
