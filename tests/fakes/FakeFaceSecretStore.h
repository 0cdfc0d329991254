/*
 * Keeps secrets in a hash whose key is the service and account joined by a slash, and answers add,
 * read, remove and find with status codes. Tests can pre-fill or inspect items directly. An
 * account listed in failAdds makes add fail.
 */
#pragma once

#include "Quillbox/Core/platform/SecretStore.h"

#include <QHash>
#include <QSet>

namespace Quillbox::Testing {

// An in-memory secret store; accounts listed in failAdds refuse to be written.
class FakeFaceSecretStore final : public SecretStore {
public:
    QHash<QString, QByteArray> items; // "service/account" → bytes
    QSet<QString> failAdds; // accounts

    // Joining with a slash means ("a/b", "c") and ("a", "b/c") both give "a/b/c" and so name the
    // same item.
    static QString keyFor(const QString& service, const QString& account) { return service + QLatin1Char('/') + account; }

    int add(const QString& service, const QString& account, QByteArrayView data) override
    {
        // This is checked first, so a listed account fails as unavailable even when no item exists
        // under its key.
        if (failAdds.contains(account))
            return kStatusUnavailable;
        const QString key = keyFor(service, account);
        // Unlike FakeSecretStore, a second add under the same names is refused and the stored
        // bytes stay as they were.
        if (items.contains(key))
            return -25299; // duplicate item
        items.insert(key, data.toByteArray());
        return kStatusSuccess;
    }
    int read(const QString& service, const QString& account, SecureBytes& out) override
    {
        const auto it = items.constFind(keyFor(service, account));
        // out is written only on success; when the item is missing, it keeps whatever the caller
        // passed in.
        if (it == items.constEnd())
            return kStatusItemNotFound;
        out = SecureBytes(QByteArrayView(*it));
        return kStatusSuccess;
    }
    int remove(const QString& service, const QString& account) override
    {
        // QHash::remove returns how many entries went, so any nonzero count reports success.
        return items.remove(keyFor(service, account)) ? kStatusSuccess : kStatusItemNotFound;
    }
    int find(const QString& service, const QString& account) override
    {
        return items.contains(keyFor(service, account)) ? kStatusSuccess : kStatusItemNotFound;
    }
};

} // namespace Quillbox::Testing
