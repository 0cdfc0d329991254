/*
 * Opens sealed item names into readable text, keeps them in a per-id cache under one mutex, and
 * orders listings by those names. The cache is tied to a generation counter: a caller reads the
 * generation before opening a name, and cacheName stores it only if no clear() has bumped the
 * counter since. This way a name opened before a lock never enters the cache after it. displayName
 * and sortItems look in the cache first, decrypt the misses with the master key, and fall back to
 * placeholder labels when the vault is locked or a name does not open.
 */
#include "ItemNames.h"

#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../vault/VaultManager.h"
#include "FileManagerTypes.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace Quillbox {

namespace {

const QString kLockedItem = QStringLiteral("Locked item");
const QString kUnreadableItem = QStringLiteral("Unreadable item");

// Invalid UTF-8 gives nullopt instead of text with replacement characters. Stateless means no
// partial sequence carries over between calls.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCollator makeCollator()
{
    // The C locale has no collation rules (no numeric order); fall back to English ones.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode compares digit runs as numbers, so "file2" sorts before "file10".
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(false);
    return collator;
}

} // namespace

ItemNames::ItemNames(VaultManager& vault, const CryptoEngine& crypto)
    : m_vault(vault)
    , m_crypto(crypto)
{
}

quint64 ItemNames::cacheGeneration() const
{
    QMutexLocker locker(&m_cacheLock);
    return m_generation;
}

void ItemNames::cacheName(const QUuid& id, const QString& name, quint64 generation)
{
    QMutexLocker locker(&m_cacheLock);
    // A name handed in with an older generation is dropped, because a clear() came after the
    // caller read it.
    if (generation == m_generation)
        m_nameCache.insert(id, name);
}

std::optional<QString> ItemNames::openName(const VaultObject& item, const SymmetricKey& key) const
{
    auto plain = m_crypto.decryptFull(item.name, key);
    if (!plain)
        return std::nullopt;
    auto text = decodeUtf8(*plain);
    // The decrypted bytes are wiped once they are decoded. Only the returned QString keeps the
    // name.
    secureWipe(*plain);
    return text;
}

QString ItemNames::displayName(const VaultObject& item)
{
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_cacheLock);
        const auto cached = m_nameCache.constFind(item.id);
        if (cached != m_nameCache.cend())
            return *cached;
        // The generation is read under the same lock as the cache miss, so a clear() that comes
        // before cacheName makes the name be discarded.
        generation = m_generation;
    }
    const auto key = m_vault.getMasterKey();
    // The placeholders are never cached, so the real name is opened again once the key is
    // available.
    if (!key)
        return kLockedItem;
    const auto name = openName(item, *key);
    if (!name)
        return kUnreadableItem;
    cacheName(item.id, *name, generation);
    return *name;
}

Result<QByteArray> ItemNames::sealName(const QString& name, const SymmetricKey& key) const
{
    auto sealed = m_crypto.encrypt(name.toUtf8(), key);
    if (!sealed)
        return sealed.error();
    return std::move(sealed->ciphertext);
}

Result<QString> ItemNames::checkName(const QString& text)
{
    const QString name = text.trimmed();
    // The name is checked after trimming: " notes " passes as "notes", while "a/b", "..", and "
    // " are refused.
    if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))
        || VaultManager::perceivedLength(name) > FileManagerLimits::kMaximumNameLength)
        return FileManagerError::invalidName;
    return name;
}

void ItemNames::forgetNames()
{
    QMutexLocker locker(&m_cacheLock);
    m_nameCache.clear();
}

void ItemNames::clear()
{
    QMutexLocker locker(&m_cacheLock);
    m_nameCache.clear();
    // Bumping the generation makes every cacheName and whileCurrent call that holds an older
    // generation a no-op.
    ++m_generation;
}

bool ItemNames::whileCurrent(quint64 generation, const std::function<bool()>& step)
{
    QMutexLocker locker(&m_cacheLock);
    // step runs with m_cacheLock held, and QMutex is not recursive, so step must not call any
    // method here that takes that lock.
    return generation == m_generation && step();
}

void ItemNames::sortItems(std::vector<VaultObject>& items)
{
    // Every name is opened once (filling the cache), then compared through collation keys:
    // far cheaper than collating pairs of strings inside the sort.
    const auto key = m_vault.getMasterKey();
    std::vector<QString> names(items.size());
    std::vector<std::size_t> misses;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_cacheLock);
        generation = m_generation;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto cached = m_nameCache.constFind(items[i].id);
            if (cached != m_nameCache.cend())
                names[i] = *cached;
            else
                misses.push_back(i);
        }
    }
    if (!misses.empty()) {
        // Opened names are gathered outside the lock and inserted in one locked step, so
        // decryption never runs with the cache locked.
        QHash<QUuid, QString> opened;
        for (std::size_t i : misses) {
            // Without a key, every miss shows as "Locked item" and nothing is cached.
            if (!key) {
                names[i] = kLockedItem;
                continue;
            }
            auto name = openName(items[i], *key);
            names[i] = name ? *name : kUnreadableItem;
            if (name)
                opened.insert(items[i].id, *name);
        }
        QMutexLocker locker(&m_cacheLock);
        // Everything opened is discarded if a lock came while the names were being decrypted.
        if (generation == m_generation)
            m_nameCache.insert(opened);
    }

    const QCollator collator = makeCollator();
    struct Entry {
        bool folder;
        QCollatorSortKey key;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        entries.push_back({ items[i].isFolder(), collator.sortKey(names[i]), i });
    // Folders first, then by name. Files and projects share the second group, so the
    // ordering stays a strict weak order (required by the sort).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Returns true only when a is a folder and b is not, which puts all folders ahead of all
        // other items.
        if (a.folder != b.folder)
            return a.folder;
        // Items with equal keys keep their input order, because the sort is stable.
        return a.key.compare(b.key) < 0;
    });
    std::vector<VaultObject> sorted;
    sorted.reserve(items.size());
    // Moves the items into their sorted positions. items holds moved-from objects until it is
    // reassigned on the next line.
    for (const Entry& entry : entries)
        sorted.push_back(std::move(items[entry.index]));
    items = std::move(sorted);
}

} // namespace Quillbox
