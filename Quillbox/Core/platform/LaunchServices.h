#pragma once

#include <QString>
#include <QStringList>

namespace Quillbox {

// What the desktop's launchers and menus know about an application at a path.
class LaunchServices {
public:
    virtual ~LaunchServices() = default;
    // Forget the application at `path`: launchers stop offering it. Failures are ignored.
    virtual void unregisterApp(const QString& path) = 0;
    // Offer it again (undoes what unregisterApp did for it). Failures are ignored.
    virtual void registerApp(const QString& path) = 0;
    // The icon launchers show for the application at `path`: a theme icon name or an
    // absolute file path; empty when they know none.
    [[nodiscard]] virtual QString iconFor([[maybe_unused]] const QString& path) const { return {}; }
};

// Desktop entries. Forgetting an app marks every entry whose Exec or TryExec starts a
// program at or inside `path` with NoDisplay=true: a per-user entry is edited in place, a
// system entry gets a per-user copy that shadows it. Both carry a tag naming the path, so
// registering again removes exactly what was added and nothing the user wrote.
class DesktopEntryLaunchServices final : public LaunchServices {
public:
    static inline const QString tagKey = QStringLiteral("X-QELTVault-Hidden");
    static inline const QString pathKey = QStringLiteral("X-QELTVault-HiddenFor");
    static inline const QString savedNoDisplayKey = QStringLiteral("X-QELTVault-NoDisplay");

    // Defaults: the user's applications folder and the "applications" folders of
    // XDG_DATA_DIRS.
    DesktopEntryLaunchServices();
    DesktopEntryLaunchServices(QString userFolder, QStringList systemFolders);

    void unregisterApp(const QString& path) override;
    void registerApp(const QString& path) override;
    // The Icon of an entry that starts a program at or inside `path`, or that was hidden
    // for it; the user's entries before the system's.
    [[nodiscard]] QString iconFor(const QString& path) const override;

    // The program an Exec value starts (its first word, unquoted), or a TryExec value.
    [[nodiscard]] static QString programOf(const QString& execValue);

private:
    QString m_userFolder;
    QStringList m_systemFolders;
};

} // namespace Quillbox
