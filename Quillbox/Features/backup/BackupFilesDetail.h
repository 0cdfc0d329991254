#pragma once

#include "BackupFiles.h"

#include <QString>

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Pieces of the tree walk and the digests that the copy and the database units share with
// the walking unit. Not for use outside the backup file code.
namespace Quillbox::BackupFiles::detail {

[[nodiscard]] Error errnoError(int error, const QString& action, const QString& path);
// Why an entry of a backup is not read: a link, or a pipe, socket or device.
[[nodiscard]] Error notPlain(const QString& relative, mode_t type);

struct TreeEntry {
    QString relativePath;
    struct stat info {};
};

// Every entry below `absolute` (folders before what they hold), links not followed.
[[nodiscard]] Status walkTree(int directoryFd, const QString& absolute, const QString& relative, const SkipRule& skip,
                              std::vector<TreeEntry>& out, int depth, Links links);

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// SHA-256 through OpenSSL, fed piece by piece.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            m_context.reset();
    }
    [[nodiscard]] bool isReady() const { return m_context != nullptr; }
    void add(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    [[nodiscard]] QByteArray finish()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
        digest.truncate(static_cast<qsizetype>(length));
        return digest;
    }
    static Error unavailable() { return Error::platform(QStringLiteral("SHA-256 is unavailable.")); }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

// One read(2), repeated when a signal interrupts it: the bytes read, 0 at the end.
[[nodiscard]] Result<std::size_t> readSome(int fd, unsigned char* buffer, std::size_t size, const QString& path);
[[nodiscard]] Result<QByteArray> sha256WithBuffer(const QString& path, unsigned char* buffer, std::size_t bufferSize,
                                                  const std::function<void(qint64)>& advance);
// The root of a walk; with Links::refuse it must be a real folder, not a link to one.
[[nodiscard]] Result<int> openRoot(const QString& root, Links links);

} // namespace Quillbox::BackupFiles::detail
