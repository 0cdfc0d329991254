#pragma once

#include "../common/SecureBytes.h"

#include <QByteArrayView>
#include <QString>

namespace Quillbox {

// The per-user secret store (the keychain), items keyed by service and account. Every
// call returns a status number: 0 for success, the keychain's -25300 for an item that is
// not there, and kStatusUnavailable when the store cannot be reached, is locked, or does
// not answer in time. Implementations never block on an invisible prompt.
class SecretStore {
public:
    static constexpr int kStatusSuccess = 0;
    static constexpr int kStatusItemNotFound = -25300;
    // Chosen by us: the store cannot be reached, refuses, is locked, or timed out.
    static constexpr int kStatusUnavailable = -25308;

    virtual ~SecretStore() = default;

    [[nodiscard]] virtual int add(const QString& service, const QString& account, QByteArrayView data) = 0;
    [[nodiscard]] virtual int read(const QString& service, const QString& account, SecureBytes& out) = 0;
    [[nodiscard]] virtual int remove(const QString& service, const QString& account) = 0;
    // 0 when the item exists; never prompts.
    [[nodiscard]] virtual int find(const QString& service, const QString& account) = 0;
};

} // namespace Quillbox
