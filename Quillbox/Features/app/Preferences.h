#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillbox {

// The three user preferences, in the per-user settings store. Defaults are registered at
// start-up so a read never finds a key missing.
class Preferences final {
public:
    static inline const QString autoLockMinutesKey = QStringLiteral("autoLockMinutes");
    static inline const QString appearanceKey = QStringLiteral("appearance");
    static inline const QString defaultViewKey = QStringLiteral("defaultView");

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

    [[nodiscard]] QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_defaults;
};

} // namespace Quillbox
