#pragma once

#include "SecretStore.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace Quillbox {

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret.
//
// Items carry the attributes "service" and "account" and live in the default collection.
// Every call has a deadline: libsecret's own calls can wait forever on an unlock prompt
// nobody sees, so we never ask the service to unlock anything. A locked collection or
// item, a service that does not answer, and a session bus that cannot be reached all give
// kStatusUnavailable within the timeout. Calls are serialised; any thread.
//
// libsecret always talks to the session bus of the process (DBUS_SESSION_BUS_ADDRESS).
class SecretServiceStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout { 3000 };

    explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    [[nodiscard]] int add(const QString& service, const QString& account, QByteArrayView data) override;
    [[nodiscard]] int read(const QString& service, const QString& account, SecureBytes& out) override;
    [[nodiscard]] int remove(const QString& service, const QString& account) override;
    [[nodiscard]] int find(const QString& service, const QString& account) override;

private:
    struct State;
    std::mutex m_lock; // one call at a time: the GLib objects below are not thread-safe
    std::unique_ptr<State> m_state;
};

// The secret store of this desktop session, created on first use.
SecretStore& systemSecretStore();

} // namespace Quillbox
