#pragma once

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QTemporaryDir>

#include <memory>

namespace Quillbox::Testing {

// A vault manager and database over a temporary folder, wired to each other the way the
// shared instances are. The vault folder is <temp>/Quillbox.
class TempVault final {
public:
    TempVault()
        : root()
        , database(std::make_unique<DatabaseManager>([this]() -> std::optional<QString> {
            return vault ? vault->getVaultDirectory() : std::nullopt;
        }))
        , vault(std::make_unique<VaultManager>([this]() -> std::optional<QString> { return root.path(); }, *database))
    {
    }
    ~TempVault()
    {
        database->close();
    }
    TempVault(const TempVault&) = delete;
    TempVault& operator=(const TempVault&) = delete;

    [[nodiscard]] QString directory() const { return *vault->getVaultDirectory(); }
    [[nodiscard]] QString path(const QString& name) const { return directory() + QLatin1Char('/') + name; }

    QTemporaryDir root; // first: the vault manager asks for it while being built
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<VaultManager> vault;
};

inline const QString kTestPassword = QStringLiteral("correct horse battery");

} // namespace Quillbox::Testing
