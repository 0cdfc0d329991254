/*
 * Turns hidden-app error codes into text for the user. describe gives a fixed message for each
 * code, and the HiddenAppsErrors makers build errors whose message carries an app name or a
 * detail. For moveFailed and copyFailed, describe returns only the prefix ending in ": ", and the
 * makers append their detail to that same prefix, so the two strings must be kept alike.
 * sealedText is shared so the generic wording and the named wording differ only in the name.
 */
#include "HiddenAppsError.h"
#include "Quillbox/Core/common/PlatformWords.h"

namespace Quillbox {

namespace {

// The name goes between typographic quotes and is not passed through platformText; only the
// sentence after it is.
QString sealedText(const QString& appName)
{
    return QStringLiteral("\u201C") + appName
        + platformText(QStringLiteral("\u201D is protected by macOS (System Integrity Protection), so no app is allowed to move it. "
                         "Apple system apps and protected items like Safari cannot be hidden. Apps you installed "
                         "yourself, in /Applications or your own Applications folder, can be hidden."));
}

} // namespace

QString ErrorTraits<HiddenAppsError>::describe(HiddenAppsError e)
{
    // Each enumerator has its own case; a value outside the enumeration falls through to an empty
    // string.
    switch (e) {
    case HiddenAppsError::sealedApp:
        return sealedText(QStringLiteral("This app"));
    case HiddenAppsError::moveFailed:
        return QStringLiteral("The app could not be moved: ");
    case HiddenAppsError::copyFailed:
        return QStringLiteral("The app could not be copied into the vault: ");
    case HiddenAppsError::vaultLocked:
        return QStringLiteral("Unlock QELT Vault before changing hidden apps.");
    case HiddenAppsError::notAnApp:
        return platformText(QStringLiteral("Only macOS application bundles (.app) can be hidden."));
    case HiddenAppsError::invalidBundle:
        return platformText(QStringLiteral("This item does not look like a complete macOS app."));
    case HiddenAppsError::cannotHideSelf:
        return QStringLiteral("QELT Vault cannot hide itself.");
    case HiddenAppsError::alreadyHidden:
        return QStringLiteral("This app is already inside QELT Vault.");
    case HiddenAppsError::noPermission:
        return QStringLiteral("The app's folder is no longer available, so it cannot be moved.");
    case HiddenAppsError::appStillRunning:
        return QStringLiteral("The app did not quit. Quit it manually and try again.");
    case HiddenAppsError::missingBundle:
        return QStringLiteral("The stored app bundle is missing from the vault.");
    case HiddenAppsError::destinationExists:
        return QStringLiteral("An item with that name already exists in the destination folder.");
    case HiddenAppsError::manifestUnreadable:
        return QStringLiteral("The hidden-app list could not be read. The manifest is encrypted with this vault's key.");
    case HiddenAppsError::appRunning:
        return QStringLiteral("The app is running.");
    }
    return {};
}

namespace HiddenAppsErrors {

Error sealedApp(const QString& appName)
{
    // The error carries both the code and this named text, built by the same helper that describe
    // uses.
    return Error::withMessage(HiddenAppsError::sealedApp, sealedText(appName));
}

Error moveFailed(const QString& detail)
{
    // An empty detail leaves the message as the bare prefix, identical to describe's text for this
    // code.
    return Error::withMessage(HiddenAppsError::moveFailed, QStringLiteral("The app could not be moved: ") + detail);
}

Error copyFailed(const QString& detail)
{
    return Error::withMessage(HiddenAppsError::copyFailed, QStringLiteral("The app could not be copied into the vault: ") + detail);
}

Error appRunning(const QString& appName)
{
    // describe has no name to use for appRunning, so its text is generic; here the name comes
    // first, so "Editor" gives "Editor is running."
    return Error::withMessage(HiddenAppsError::appRunning, appName + QStringLiteral(" is running."));
}

} // namespace HiddenAppsErrors

} // namespace Quillbox
