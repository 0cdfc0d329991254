/*
 * Keeps the user preferences in a QSettings object it owns, and falls back to an in-memory default
 * map for keys never written. Every read syncs the store first and every write syncs after, so
 * values track changes made by other processes. The typed getters are built on value() and the
 * setters on setValue().
 */
#include "Preferences.h"

namespace Quillbox {

Preferences::Preferences()
    : Preferences(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillbox"),
                                              QStringLiteral("com.quillbox.app")))
{
}

Preferences::Preferences(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{
}

void Preferences::registerDefaults()
{
    m_defaults.insert(autoLockMinutesKey, 5);
    m_defaults.insert(appearanceKey, QStringLiteral("system"));
    m_defaults.insert(defaultViewKey, QStringLiteral("list"));
    m_defaults.insert(lockOnScreenLockKey, true);
    m_defaults.insert(lockBeforeSleepKey, true);
}

QVariant Preferences::value(const QString& key) const
{
    // Re-read the file so a change made by another process (or the settings screen of
    // another window) is seen at the next check.
    m_settings->sync();
    // Before registerDefaults runs, the default map is empty, so a key that was never stored
    // yields an invalid QVariant.
    return m_settings->value(key, m_defaults.value(key));
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

int Preferences::autoLockMinutes() const
{
    bool ok = false;
    const int minutes = value(autoLockMinutesKey).toInt(&ok);
    // A stored value that does not convert to an int, such as "abc", falls back to the registered
    // default, or to 5 when none is registered.
    return ok ? minutes : m_defaults.value(autoLockMinutesKey, 5).toInt();
}

QString Preferences::appearance() const
{
    return value(appearanceKey).toString();
}

QString Preferences::defaultView() const
{
    return value(defaultViewKey).toString();
}

void Preferences::setAutoLockMinutes(int minutes)
{
    setValue(autoLockMinutesKey, minutes);
}

void Preferences::setAppearance(const QString& appearance)
{
    setValue(appearanceKey, appearance);
}

void Preferences::setDefaultView(const QString& view)
{
    setValue(defaultViewKey, view);
}

bool Preferences::lockOnScreenLock() const
{
    const QVariant stored = value(lockOnScreenLockKey);
    // The value is invalid only when the key is neither stored nor registered, and then locking
    // stays on.
    return stored.isValid() ? stored.toBool() : true;
}

bool Preferences::lockBeforeSleep() const
{
    const QVariant stored = value(lockBeforeSleepKey);
    return stored.isValid() ? stored.toBool() : true;
}

void Preferences::setLockOnScreenLock(bool on)
{
    setValue(lockOnScreenLockKey, on);
}

void Preferences::setLockBeforeSleep(bool on)
{
    setValue(lockBeforeSleepKey, on);
}

} // namespace Quillbox
