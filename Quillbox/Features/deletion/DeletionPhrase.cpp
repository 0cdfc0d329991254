/*
 * Checks a typed recovery phrase by deriving a key from it and comparing that key with a stored
 * reference. The user's own salt and reference come from the JSON file when it is readable and
 * valid; otherwise the built-in salt and reference are used. setPhrase writes a new file with a
 * fresh random salt, and resetToDefault deletes it, which sends verify back to the built-in
 * reference.
 */
#include "DeletionPhrase.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/crypto.h>

namespace Quillbox {

namespace {

constexpr unsigned char kDefaultReference[32] = { 0x2f, 0x2b, 0x6d, 0x67, 0x81, 0x81, 0xbd, 0x46, 0x27, 0xf6, 0xa2,
                                                  0xc9, 0xf1, 0x17, 0xbe, 0xcb, 0x5f, 0x99, 0xb3, 0xc6, 0x4a, 0x74,
                                                  0xfe, 0x19, 0x95, 0x38, 0xd5, 0xf6, 0x08, 0x7d, 0x10, 0xe4 };

// An empty phrase or a reference that is not 32 bytes is rejected before any slow derivation. A
// derivation error counts as a mismatch. CRYPTO_memcmp takes the same time wherever the bytes
// first differ.
bool matches(const QString& phrase, const QByteArray& salt, const QByteArray& reference)
{
    if (phrase.isEmpty() || reference.size() != 32)
        return false;
    auto derived = KeyDerivation::shared().deriveKey(phrase, salt, DeletionPhrase::kIterations);
    if (!derived)
        return false;
    return CRYPTO_memcmp(derived->data(), reference.constData(), 32) == 0;
}

} // namespace

QByteArray DeletionPhrase::defaultReference()
{
    return QByteArray(reinterpret_cast<const char*>(kDefaultReference), sizeof kDefaultReference);
}

DeletionPhrase::DeletionPhrase(QString supportDirectory)
    : m_directory(std::move(supportDirectory))
{
}

std::optional<DeletionPhrase::Reference> DeletionPhrase::ownReference() const
{
    auto data = FileUtil::readAll(path(), 4096);
    if (!data)
        return std::nullopt;
    // Invalid JSON gives an empty object, so both fields decode empty and fail the size check
    // below.
    const QJsonObject o = QJsonDocument::fromJson(*data).object();
    const QByteArray salt = QByteArray::fromBase64(o.value(QStringLiteral("salt")).toString().toLatin1());
    const QByteArray value = QByteArray::fromBase64(o.value(QStringLiteral("reference")).toString().toLatin1());
    // Any bad length or an iteration count other than kIterations makes the file count as absent,
    // and the built-in phrase then works again.
    if (salt.size() != 32 || value.size() != 32 || o.value(QStringLiteral("iterations")).toInteger() != kIterations)
        return std::nullopt;
    return Reference { salt, value };
}

bool DeletionPhrase::isDefault() const
{
    return !ownReference().has_value();
}

bool DeletionPhrase::verify(const QString& phrase) const
{
    if (const auto own = ownReference())
        return matches(phrase, own->salt, own->value);
    return matches(phrase, salt, defaultReference());
}

Status DeletionPhrase::setPhrase(const QString& phrase)
{
    auto newSalt = CryptoEngine::shared().generateRandomData(32);
    if (!newSalt)
        return newSalt.error();
    auto derived = KeyDerivation::shared().deriveKey(phrase, *newSalt, kIterations);
    if (!derived)
        return derived.error();
    const QJsonObject o { { QStringLiteral("salt"), QString::fromLatin1(newSalt->toBase64()) },
                          { QStringLiteral("reference"), QString::fromLatin1(derived->view().toByteArray().toBase64()) },
                          { QStringLiteral("iterations"), kIterations } };
    // The folder is made only after derivation succeeded, so a failed derivation writes nothing.
    if (auto made = FileUtil::makePrivatePath(m_directory); !made)
        return made;
    return FileUtil::writeAtomically(path(), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
}

void DeletionPhrase::resetToDefault()
{
    // A missing file is fine here, and a failed removal is not reported.
    QFile::remove(path());
}

} // namespace Quillbox
