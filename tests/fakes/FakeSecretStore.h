#pragma once

#include "Quillbox/Core/platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <utility>

namespace Quillbox {

// An in-memory secret store. Each operation can be told to fail with a status, and
// counts its calls so tests can show that something was not touched.
class FakeSecretStore final : public SecretStore {
public:
    [[nodiscard]] int add(const QString& service, const QString& account, QByteArrayView data) override;
    [[nodiscard]] int read(const QString& service, const QString& account, SecureBytes& out) override;
    [[nodiscard]] int remove(const QString& service, const QString& account) override;
    [[nodiscard]] int find(const QString& service, const QString& account) override;

    // 0 = behave normally.
    int addStatus = 0;
    int readStatus = 0;
    int removeStatus = 0;
    int findStatus = 0;

    // Puts an item in place without going through add().
    void put(const QString& service, const QString& account, QByteArrayView data);
    [[nodiscard]] bool contains(const QString& service, const QString& account) const;
    [[nodiscard]] int itemCount() const;
    [[nodiscard]] int readCount() const;

private:
    mutable std::mutex m_lock;
    std::map<std::pair<QString, QString>, QByteArray> m_items;
    int m_reads = 0;
};

} // namespace Quillbox
