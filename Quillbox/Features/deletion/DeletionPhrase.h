#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QString>

namespace Quillbox {

// The deletion recovery phrase: the way through the challenge when a check cannot be
// passed. Out of the box every installation accepts the same built-in phrase; the user
// replaces it with their own, kept only as a random salt and the PBKDF2 output in
// "deletion-phrase.json" (0600) in the vault folder, where it survives re-enabling
// protection.
class DeletionPhrase final {
public:
    static constexpr qint64 kIterations = 200000;
    // The key-derivation salt of the built-in phrase (27 characters, version 1).
    static inline const QByteArray salt = QByteArrayLiteral("QELTVault-DeletionPhrase-v1");
    static inline const QString fileName = QStringLiteral("deletion-phrase.json");
    static constexpr qsizetype kMinimumLength = 12;

    // The derivation of the built-in phrase.
    [[nodiscard]] static QByteArray defaultReference();

    explicit DeletionPhrase(QString supportDirectory);

    // Exactly as typed; an empty phrase is wrong without any derivation. All 32 bytes are
    // compared whatever their values.
    [[nodiscard]] bool verify(const QString& phrase) const;
    // True while no readable phrase of the user's own is stored.
    [[nodiscard]] bool isDefault() const;
    [[nodiscard]] Status setPhrase(const QString& phrase);
    void resetToDefault();

    [[nodiscard]] QString path() const { return m_directory + QLatin1Char('/') + fileName; }

private:
    struct Reference {
        QByteArray salt;
        QByteArray value;
    };
    [[nodiscard]] std::optional<Reference> ownReference() const;

    QString m_directory;
};

} // namespace Quillbox
