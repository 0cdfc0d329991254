#include "FileStreams.h"

#include "../common/SecureBytes.h"
#include "../crypto/StreamCipher.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

// Sealing a file into a payload, opening one, and checking payloads' tags without writing
// anything: the streaming half of FileStreams.h.
namespace Quillbox {

namespace {

bool preadFully(int fd, char* buffer, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        size -= n;
        offset += n;
    }
    return true;
}

// The nonce and tag around a sealed file's ciphertext.
struct Frame {
    char nonce[kNonceSize];
    char tag[kTagSize];
    [[nodiscard]] QByteArrayView nonceView() const { return QByteArrayView(nonce, kNonceSize); }
    [[nodiscard]] QByteArrayView tagView() const { return QByteArrayView(tag, kTagSize); }
};

// invalidData when the file is too short to be a sealed value.
Result<Frame> readFrame(const InputFile& file, const Error& readError)
{
    if (file.size() < kSealOverhead)
        return CryptoError::invalidData;
    Frame frame;
    if (!preadFully(file.fd(), frame.nonce, kNonceSize, 0) || !preadFully(file.fd(), frame.tag, kTagSize, file.size() - kTagSize))
        return readError;
    return frame;
}

using Producer = std::function<Result<qsizetype>(std::uint8_t* buffer, qsizetype capacity)>;

// A buffer for pieces of plaintext. Faulting in fresh memory is slow on some virtual
// machines (tens of milliseconds per 4 MiB piece), which adds up over many files, so the
// last few full-size buffers are kept for the next operation, wiped when they come back.
class PieceBuffer final {
public:
    explicit PieceBuffer(qint64 expected)
    {
        if (expected > kSmall) {
            std::lock_guard guard(s_lock);
            if (!s_kept.empty()) {
                m_bytes = std::move(s_kept.back());
                s_kept.pop_back();
                return;
            }
        }
        m_bytes = SecureBytes(static_cast<std::size_t>(expected > kSmall ? kPiece : std::max<qint64>(expected, 1)));
    }
    ~PieceBuffer()
    {
        if (m_bytes.size() != static_cast<std::size_t>(kPiece))
            return; // wiped by its own destructor
        secureWipe(m_bytes.data(), m_bytes.size());
        std::lock_guard guard(s_lock);
        if (s_kept.size() < kKept)
            s_kept.push_back(std::move(m_bytes));
    }
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;

    [[nodiscard]] std::uint8_t* data() { return m_bytes.data(); }
    [[nodiscard]] qsizetype capacity() const { return static_cast<qsizetype>(m_bytes.size()); }

private:
    static constexpr qsizetype kPiece = StreamCipher::kChunkSize;
    static constexpr qint64 kSmall = qint64(256) << 10;
    static constexpr std::size_t kKept = 4;
    static inline std::mutex s_lock;
    static inline std::vector<SecureBytes> s_kept;
    SecureBytes m_bytes;
};

// Runs `produce` on this thread and `consume` on a helper thread with two buffers between
// them, so reading and the cipher overlap with writing. `produce` fills a buffer and says
// how much it put in, 0 at the end; `consume` gets the pieces in order. The first error
// of either side stops both and is returned. `expected` is how much is likely to come:
// what fits in one piece is done on this thread alone.
Status overlapped(const Producer& produce, const StreamCipher::Writer& consume, qint64 expected)
{
    if (expected <= StreamCipher::kChunkSize) {
        PieceBuffer buffer(expected);
        while (true) {
            auto n = produce(buffer.data(), buffer.capacity());
            if (!n)
                return n.error();
            if (*n == 0)
                return {};
            if (auto written = consume(reinterpret_cast<const char*>(buffer.data()), *n); !written)
                return written;
        }
    }

    PieceBuffer buffers[2] = { PieceBuffer(expected), PieceBuffer(expected) };
    qsizetype sizes[2] = { 0, 0 };
    std::mutex lock;
    std::condition_variable changed;
    qint64 filled = 0;
    qint64 consumed = 0;
    bool finished = false;
    bool stopped = false;
    Status consumerStatus;
    std::thread consumer([&] {
        for (qint64 k = 0;; ++k) {
            qsizetype size = 0;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return stopped || filled > k || finished; });
                if (stopped || filled == k)
                    return;
                size = sizes[k % 2];
            }
            Status status = consume(reinterpret_cast<const char*>(buffers[k % 2].data()), size);
            std::lock_guard guard(lock);
            if (!status) {
                consumerStatus = std::move(status);
                stopped = true;
            } else {
                ++consumed;
            }
            changed.notify_all();
            if (stopped)
                return;
        }
    });
    Status producerStatus;
    for (qint64 k = 0;; ++k) {
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stopped || k - consumed < 2; });
            if (stopped)
                break;
        }
        auto n = produce(buffers[k % 2].data(), buffers[k % 2].capacity());
        if (!n || *n == 0) {
            if (!n)
                producerStatus = n.error();
            break;
        }
        std::lock_guard guard(lock);
        sizes[k % 2] = *n;
        ++filled;
        changed.notify_all();
    }
    {
        std::lock_guard guard(lock);
        finished = true;
        if (!producerStatus)
            stopped = true;
        changed.notify_all();
    }
    consumer.join();
    if (!producerStatus)
        return producerStatus;
    return consumerStatus;
}

} // namespace

Result<qint64> sealFile(InputFile& source, const StreamCipher::Writer& write, const SymmetricKey& key, const Error& readError,
                        const StreamCipher::Progress& progress)
{
    auto sealer = StreamSealer::begin(key);
    if (!sealer)
        return sealer.error();
    if (auto written = write(sealer->nonce().data(), kNonceSize); !written)
        return written.error();
    qint64 total = 0;
    const Producer produce = [&](std::uint8_t* buffer, qsizetype capacity) -> Result<qsizetype> {
        qsizetype have = 0;
        while (have < capacity) {
            auto n = source.read(reinterpret_cast<char*>(buffer) + have, capacity - have);
            if (!n)
                return readError;
            if (*n == 0)
                break;
            have += *n;
        }
        if (have == 0)
            return 0;
        if (auto status = sealer->update(buffer, have); !status)
            return status.error();
        total += have;
        if (progress)
            progress(total);
        return have;
    };
    if (auto status = overlapped(produce, write, source.size()); !status)
        return status.error();
    auto tag = sealer->finish();
    if (!tag)
        return tag.error();
    if (auto written = write(reinterpret_cast<const char*>(tag->data()), kTagSize); !written)
        return written.error();
    return total;
}

Result<qint64> openSealedFile(const InputFile& payload, const StreamCipher::Writer& write, const SymmetricKey& key, const Error& readError)
{
    auto frame = readFrame(payload, readError);
    if (!frame)
        return frame.error();
    auto opener = StreamOpener::begin(key, frame->nonceView());
    if (!opener)
        return opener.error();
    const qint64 end = payload.size() - kTagSize;
    qint64 offset = kNonceSize;
    const Producer produce = [&](std::uint8_t* buffer, qsizetype capacity) -> Result<qsizetype> {
        const qint64 n = std::min<qint64>(capacity, end - offset);
        if (n <= 0)
            return 0;
        if (!preadFully(payload.fd(), reinterpret_cast<char*>(buffer), n, offset))
            return readError;
        if (auto status = opener->update(buffer, n); !status)
            return status.error();
        offset += n;
        return n;
    };
    if (auto status = overlapped(produce, write, end - kNonceSize); !status)
        return status.error();
    if (auto status = opener->finish(frame->tagView()); !status)
        return status.error();
    return end - kNonceSize;
}

namespace {

// The integrity check reads and decrypts in pieces small enough to stay in the processor's
// cache between the two.
constexpr qsizetype kCheckPiece = qsizetype(256) << 10;

// The tag check of one file through `buffer`, which is grown to a piece when smaller.
Result<qint64> authenticateThrough(const InputFile& file, const SymmetricKey& key, const Error& readError, SecureBytes& buffer)
{
    auto frame = readFrame(file, readError);
    if (!frame)
        return frame.error();
    auto opener = StreamOpener::begin(key, frame->nonceView());
    if (!opener)
        return opener.error();
    const qint64 length = file.size() - kSealOverhead;
    const auto wanted = static_cast<std::size_t>(std::min<qint64>(kCheckPiece, std::max<qint64>(length, 1)));
    if (buffer.size() < wanted)
        buffer = SecureBytes(wanted);
    const auto capacity = static_cast<qint64>(buffer.size());
    for (qint64 offset = 0; offset < length;) {
        const qint64 n = std::min(capacity, length - offset);
        if (!preadFully(file.fd(), reinterpret_cast<char*>(buffer.data()), n, kNonceSize + offset))
            return readError;
        // Decrypted in place and never handed out; the buffer is wiped when it goes.
        if (auto status = opener->update(buffer.data(), n); !status)
            return status.error();
        offset += n;
    }
    if (auto status = opener->finish(frame->tagView()); !status)
        return status.error();
    return length;
}

} // namespace

Result<qint64> authenticateSealedFile(const InputFile& file, const SymmetricKey& key, const Error& readError)
{
    SecureBytes buffer;
    return authenticateThrough(file, key, readError, buffer);
}

std::vector<Status> authenticateSealedFiles(const QStringList& paths, const SymmetricKey& key, const Error& readError)
{
    std::vector<Status> results(static_cast<std::size_t>(paths.size()));
    std::atomic<qsizetype> next { 0 };
    auto work = [&] {
        SecureBytes buffer;
        for (qsizetype i = next++; i < paths.size(); i = next++) {
            Status& result = results[static_cast<std::size_t>(i)];
            auto file = paths.at(i).isEmpty() ? Result<InputFile>(readError) : InputFile::open(paths.at(i), InputFile::LastLink::refuse);
            if (!file) {
                result = readError;
                continue;
            }
            if (auto checked = authenticateThrough(*file, key, readError, buffer); !checked)
                result = checked.error();
        }
    };
    // Each file is checked whole by one worker; the second takes whatever file is next.
    std::thread helper;
    if (paths.size() > 1 && std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(work);
        } catch (const std::system_error&) {
            // No thread to spare: this one does all of it.
        }
    }
    work();
    if (helper.joinable())
        helper.join();
    return results;
}

} // namespace Quillbox
