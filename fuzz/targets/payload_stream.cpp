// A payload file in the sealed stream format, opened and authenticated from disk by the
// file streams: they must agree with the crypto engine on the same bytes. The input is
// also sealed from a file and must open back to itself.
#include "../FuzzTarget.h"
#include "FuzzKey.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/FileStreams.h"

using namespace Quillbox;

namespace {

const Error readError = Error::platform(QStringLiteral("read error"));

std::optional<QByteArray> openFile(const QString& path)
{
    auto file = InputFile::open(path);
    Fuzz::require(file.ok(), "a payload file could not be opened");
    QByteArray plain;
    auto opened = openSealedFile(
        *file,
        [&plain](const char* bytes, qsizetype size) -> Status {
            plain.append(bytes, size);
            return {};
        },
        Fuzz::fuzzKey(), readError);
    if (!opened)
        return std::nullopt;
    Fuzz::require(*opened == plain.size(), "openSealedFile reports a size other than what it wrote");
    return plain;
}

} // namespace

QUILLBOX_FUZZ_TARGET(payload_stream)
{
    const QString folder = Fuzz::scratchFolder();
    const QString payload = folder + QStringLiteral("/payload");
    Fuzz::writeFile(payload, data);

    auto whole = CryptoEngine::shared().decryptFull(data, Fuzz::fuzzKey());
    const std::optional<QByteArray> streamed = openFile(payload);
    Fuzz::require(whole.ok() == streamed.has_value(), "the file stream and the engine disagree on a payload");
    if (whole && streamed)
        Fuzz::require(*whole == *streamed, "the file stream and the engine give different plaintext");

    auto file = InputFile::open(payload);
    Fuzz::require(file.ok(), "a payload file could not be opened");
    auto checked = authenticateSealedFile(*file, Fuzz::fuzzKey(), readError);
    Fuzz::require(checked.ok() == whole.ok(), "authenticateSealedFile and the engine disagree on a payload");
    if (checked && whole)
        Fuzz::require(*checked == whole->size(), "authenticateSealedFile reports the wrong plaintext size");

    // The input as plaintext, sealed by the file stream.
    auto source = InputFile::open(payload);
    Fuzz::require(source.ok(), "a plaintext file could not be opened");
    QByteArray sealed;
    auto written = sealFile(
        *source,
        [&sealed](const char* bytes, qsizetype size) -> Status {
            sealed.append(bytes, size);
            return {};
        },
        Fuzz::fuzzKey(), readError);
    Fuzz::require(written.ok() && *written == data.size(), "sealFile failed or miscounted");
    auto reopened = CryptoEngine::shared().decryptFull(sealed, Fuzz::fuzzKey());
    Fuzz::require(reopened.ok() && *reopened == data, "a sealed file does not open to its plaintext");
}
