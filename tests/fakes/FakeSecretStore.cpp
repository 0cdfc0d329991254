/*
 * Implements the fake store over a std::map keyed by (service, account), with every member taking
 * one mutex. Each SecretStore call first returns its configured status if that status is nonzero.
 * put, contains, itemCount and readCount ignore those statuses, so tests can set up and inspect
 * items whatever failure is configured.
 */
#include "FakeSecretStore.h"

namespace Quillbox {

int FakeSecretStore::add(const QString& service, const QString& account, QByteArrayView data)
{
    std::lock_guard guard(m_lock);
    // The configured status is returned before the map is touched, so a failing add leaves
    // existing items unchanged.
    if (addStatus != 0)
        return addStatus;
    // Like the real stores: a second add under the same names does not make a duplicate.
    m_items[{ service, account }] = data.toByteArray();
    return kStatusSuccess;
}

int FakeSecretStore::read(const QString& service, const QString& account, SecureBytes& out)
{
    std::lock_guard guard(m_lock);
    // Counted before the status check, so reads failed through readStatus still appear in
    // readCount().
    ++m_reads;
    if (readStatus != 0)
        return readStatus;
    const auto it = m_items.find({ service, account });
    if (it == m_items.end())
        return kStatusItemNotFound;
    // out is written only when the item exists.
    out = SecureBytes(QByteArrayView(it->second));
    return kStatusSuccess;
}

int FakeSecretStore::remove(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    if (removeStatus != 0)
        return removeStatus;
    // erase returns the number of entries removed, 0 or 1 for a map key.
    return m_items.erase({ service, account }) > 0 ? kStatusSuccess : kStatusItemNotFound;
}

int FakeSecretStore::find(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    if (findStatus != 0)
        return findStatus;
    // Unlike contains(), this honours findStatus.
    return m_items.count({ service, account }) > 0 ? kStatusSuccess : kStatusItemNotFound;
}

void FakeSecretStore::put(const QString& service, const QString& account, QByteArrayView data)
{
    std::lock_guard guard(m_lock);
    m_items[{ service, account }] = data.toByteArray();
}

bool FakeSecretStore::contains(const QString& service, const QString& account) const
{
    std::lock_guard guard(m_lock);
    return m_items.count({ service, account }) > 0;
}

int FakeSecretStore::itemCount() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_items.size());
}

int FakeSecretStore::readCount() const
{
    std::lock_guard guard(m_lock);
    return m_reads;
}

} // namespace Quillbox
