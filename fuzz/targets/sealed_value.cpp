// A sealed value (nonce | ciphertext | tag) opened whole by the crypto engine and piece by
// piece by the stream opener: both must agree. The input is also sealed as plaintext and
// must open back to itself both ways.
#include "../FuzzTarget.h"
#include "FuzzKey.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include <cstring>

using namespace Quillbox;

namespace {

// Opens with the stream opener, feeding the ciphertext in pieces of 1, 2, 3... bytes so
// every split point near the start is tried.
std::optional<QByteArray> openInPieces(QByteArrayView sealed)
{
    if (sealed.size() < kSealOverhead)
        return std::nullopt;
    auto opener = StreamOpener::begin(Fuzz::fuzzKey(), sealed.first(kNonceSize));
    if (!opener)
        return std::nullopt;
    QByteArray text = sealed.sliced(kNonceSize, sealed.size() - kSealOverhead).toByteArray();
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    qsizetype done = 0;
    for (qsizetype piece = 1; done < text.size(); ++piece) {
        const qsizetype size = std::min(piece, text.size() - done);
        if (!opener->update(bytes + done, size))
            return std::nullopt;
        done += size;
    }
    if (!opener->finish(sealed.last(kTagSize)))
        return std::nullopt;
    return text;
}

void checkOpensAlike(QByteArrayView sealed)
{
    auto whole = CryptoEngine::shared().decryptFull(sealed, Fuzz::fuzzKey());
    auto secret = CryptoEngine::shared().decryptSecret(sealed, Fuzz::fuzzKey());
    const std::optional<QByteArray> pieces = openInPieces(sealed);
    Fuzz::require(whole.ok() == pieces.has_value(), "the engine and the stream opener disagree on a sealed value");
    Fuzz::require(whole.ok() == secret.ok(), "decryptFull and decryptSecret disagree on a sealed value");
    if (whole && pieces)
        Fuzz::require(*whole == *pieces, "the engine and the stream opener give different plaintext");
    // With associated data the same bytes must never open.
    if (whole)
        Fuzz::require(!CryptoEngine::shared().decryptFull(sealed, Fuzz::fuzzKey(), QByteArrayView("fuzz")).ok(),
                      "a value sealed without associated data opened with some");
}

} // namespace

QUILLBOX_FUZZ_TARGET(sealed_value)
{
    checkOpensAlike(data);

    auto sealed = CryptoEngine::shared().encrypt(data, Fuzz::fuzzKey());
    Fuzz::require(sealed.ok(), "sealing failed");
    Fuzz::require(sealed->ciphertext.size() == data.size() + kSealOverhead, "a sealed value has the wrong size");
    auto opened = CryptoEngine::shared().decryptFull(sealed->ciphertext, Fuzz::fuzzKey());
    Fuzz::require(opened.ok() && *opened == data, "a sealed value does not open to what was sealed");
    checkOpensAlike(sealed->ciphertext);

    auto withData = CryptoEngine::shared().encrypt(data, Fuzz::fuzzKey(), data);
    Fuzz::require(withData.ok(), "sealing with associated data failed");
    auto reopened = CryptoEngine::shared().decryptFull(withData->ciphertext, Fuzz::fuzzKey(), data);
    Fuzz::require(reopened.ok() && *reopened == data, "a value sealed with associated data does not open with it");
}
