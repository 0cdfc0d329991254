#pragma once

#include "Quillbox/Core/common/ByteCountText.h"
#include "Quillbox/Core/common/Result.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

namespace Quillbox {

class AuthManager;
class FileManagerService;
class HiddenAppsScreenController;
class VaultManager;

// What the screens ask of the rest of the program. Every entry may be left empty: a
// missing collaborator reads as "not available" and its action does nothing, so a
// feature plugs in when it arrives and tests pass only what they exercise.
struct ShellServices {
    // ---- Vault (run on a worker thread: key derivation is slow)
    std::function<Status(const QString& password)> createVault;
    std::function<Status(const QString& password)> unlockVault;
    std::function<bool()> isVaultUnlocked;
    std::function<std::optional<QString>()> vaultDirectory;

    // ---- Authentication manager (main thread)
    std::function<bool()> checkLockout;
    std::function<void()> recordFailedAttempt;
    // A fingerprint reader with enrolled fingers and a keychain copy of the master key.
    std::function<bool()> isTouchIDUsable;
    // Prompt, read the keychain copy, open the vault; `done` runs on the main thread and
    // is dropped when `receiver` goes away.
    std::function<void(QObject* receiver, std::function<void(Status)> done)> unlockWithTouchID;
    std::function<bool(const Error&)> isSilentAuthError;

    // ---- Face store
    std::function<bool()> isFaceModelAvailable;
    std::function<bool()> isFaceEnrolled;
    // Recomputes the enrollment status (the lock screen asks each time it appears).
    std::function<void()> refreshFaceStatus;
    // The face sheets, opened window-modal over `over` (a screen, so a lock closes them
    // with it); each deletes itself when closed and releases its camera then. Absent: the
    // face buttons do nothing more than their controllers.
    std::function<QWidget*(QWidget* over)> openFaceUnlock;
    std::function<QWidget*(QWidget* over)> openFaceEnrollment;
    // Deletes the stored face data (the settings' "Remove Face Unlock").
    std::function<void()> removeFaceEnrollment;
    // Calls `changed` (main thread, until `receiver` goes away) whenever an enrollment is
    // saved or removed, so every screen showing the face status follows at once.
    std::function<void(QObject* receiver, std::function<void()> changed)> watchFaceStatus;

    // ---- File service (absent: the main window shows empty listings)
    FileManagerService* files = nullptr;
    // The database's data version, which another process's changes move on (absent when
    // it cannot be read now); the open window follows such changes.
    std::function<std::optional<qint64>()> databaseVersion;

    // ---- Hidden apps (absent: the section shows an empty list)
    std::function<void()> reloadHiddenApps;
    std::function<bool(const QUuid& id)> hasHiddenApp;
    std::function<void(const QUuid& id, QObject* receiver, std::function<void(Status)> done)> launchHiddenApp;
    // The hidden-apps screen; it outlives every main window, so a panel's answer that
    // arrives after a lock finds it still there.
    HiddenAppsScreenController* hiddenAppsScreen = nullptr;
    // Changes whenever the hidden-app list's file is replaced (empty: no list yet).
    std::function<QByteArray()> hiddenAppsStamp;

    // ---- Backups: the backup folder the running copy lives in, if any
    std::function<std::optional<QString>()> runningBackupLocation;
    // A manual backup or restore is running: imports, exports and opens wait for it.
    std::function<bool()> isBackupRunning;

    // ---- Settings: the settings window, a separate window owned by `over` (a screen, so
    // a lock closes it with the screen). Absent: the Settings link and item do nothing.
    std::function<QWidget*(QWidget* over)> openSettings;

    // ---- Platform
    // Shows the folder in the desktop's file viewer; false when nothing could show it.
    std::function<bool(const QString& path)> revealInFileViewer;
    // Calls `failed` (main thread, until `receiver` goes away) with the name of each item
    // the desktop could not open, and why (FileOpenError). The opener answers after the
    // open request has returned, so this comes on its own; the copy is already erased.
    std::function<void(QObject* receiver, std::function<void(const QString& name, const Error& error)> failed)> watchOpenFailures;
    // Runs `action` after `milliseconds` on the main thread; tests run it by hand.
    std::function<void(int milliseconds, QObject* context, std::function<void()> action)> schedule;

    // The vault manager, authentication manager and file service given, everything else
    // left for the caller to add.
    [[nodiscard]] static ShellServices over(VaultManager& vault, AuthManager& auth, FileManagerService& files);

    // Small helpers so callers never test for presence themselves.
    [[nodiscard]] static bool ask(const std::function<bool()>& f) { return f && f(); }
};

// "~/.local/share/Quillbox": the vault's real location, with "~" for the home folder.
[[nodiscard]] QString vaultLocationText(const QString& vaultDirectory, const QString& homeDirectory);

} // namespace Quillbox
