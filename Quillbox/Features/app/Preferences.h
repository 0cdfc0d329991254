#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillbox {

// The user preferences, in the per-user settings store. Defaults are registered at
// start-up so a read never finds a key missing.
class Preferences final {
public:
    static inline const QString autoLockMinutesKey = QStringLiteral("autoLockMinutes");
    static inline const QString appearanceKey = QStringLiteral("appearance");
    static inline const QString defaultViewKey = QStringLiteral("defaultView");
    static inline const QString lockOnScreenLockKey = QStringLiteral("lockOnScreenLock");
    static inline const QString lockBeforeSleepKey = QStringLiteral("lockBeforeSleep");

    // The user's own settings file ("Quillbox/com.quillbox.app").
    Preferences();
    // Any settings object; tests pass one backed by a temporary file.
    explicit Preferences(std::unique_ptr<QSettings> settings);

    void registerDefaults();

    [[nodiscard]] int autoLockMinutes() const;
    [[nodiscard]] QString appearance() const;
    [[nodiscard]] QString defaultView() const;
    void setAutoLockMinutes(int minutes);
    void setAppearance(const QString& appearance);
    void setDefaultView(const QString& view);
    // Lock the vault when the session's screen locks / before the computer sleeps.
    [[nodiscard]] bool lockOnScreenLock() const;
    [[nodiscard]] bool lockBeforeSleep() const;
    void setLockOnScreenLock(bool on);
    void setLockBeforeSleep(bool on);

    [[nodiscard]] QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_defaults;
};

} // namespace Quillbox
