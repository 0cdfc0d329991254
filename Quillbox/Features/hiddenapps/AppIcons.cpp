/*
 * Reads icon bytes from app bundles and from absolute paths through raw POSIX descriptors, so that
 * each step can refuse links and special files. Descriptor closes what it holds on scope exit,
 * including every early return. bundleIcon opens the bundle, then Contents, then Resources, one
 * level at a time with openat relative to the previous descriptor. readFileAt then opens each
 * candidate name beneath Resources. Every actual read goes through readRegular, which checks type
 * and size with fstat on the open descriptor before reading anything.
 */
#include "AppIcons.h"

#include "BundleInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::AppIcons {

namespace {

// Closes the descriptor it holds.
class Descriptor final {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        // A failed open leaves -1, which is never passed to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// One path component only. Refusing "/" keeps openat beneath the given folder, "." and ".." would
// name the folder itself or its parent, and a NUL would cut the encoded name short.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1StringView(".") && name != QLatin1StringView("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

int openFolderAt(int at, const QByteArray& name)
{
    // O_NOFOLLOW refuses a link as the last component and O_DIRECTORY refuses anything that is not
    // a folder, so a chain of these calls stays in the real folder tree.
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads a regular, non-empty file through an already opened descriptor, at most `limit`
// bytes.
std::optional<QByteArray> readRegular(int fd, qint64 limit)
{
    struct stat info {};
    // The descriptor is checked rather than the path, so the file inspected is the file read. An
    // empty file counts as no icon.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > limit)
        return std::nullopt;
    QByteArray bytes;
    // For a 100-byte file the buffer holds 101. Reading all 101 shows the file grew after fstat,
    // and the check after the loop then refuses it.
    bytes.resize(qsizetype(info.st_size) + 1); // one more shows a file that grew meanwhile
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        // A read interrupted by a signal is retried. Any other failure gives no icon, and a read
        // of zero means end of file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > info.st_size || filled > limit)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

std::optional<QByteArray> readFileAt(int at, const QString& name, qint64 limit)
{
    if (!isPlainName(name))
        return std::nullopt;
    // O_NONBLOCK keeps the open itself from hanging on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. readRegular then refuses both because they are not regular
    // files.
    const Descriptor file(::openat(at, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return std::nullopt;
    return readRegular(file.get(), limit);
}

} // namespace

std::optional<QByteArray> readIconFile(const QString& path)
{
    // A relative path would depend on the working directory, so only absolute ones are opened.
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return std::nullopt;
    return readRegular(file.get(), kMaximumFileSize);
}

std::optional<QByteArray> bundleIcon(const QString& bundlePath)
{
    if (bundlePath.isEmpty())
        return std::nullopt;
    const Descriptor bundle(::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundle.valid())
        return std::nullopt;
    const Descriptor contents(openFolderAt(bundle.get(), QByteArrayLiteral("Contents")));
    if (!contents.valid())
        return std::nullopt;
    const Descriptor resources(openFolderAt(contents.get(), QByteArrayLiteral("Resources")));
    if (!resources.valid())
        return std::nullopt;

    QStringList names;
    // Both the plist read and its parse are optional. A missing or unparsable Info.plist leaves
    // "AppIcon" as the only name.
    if (const auto plist = readFileAt(contents.get(), QStringLiteral("Info.plist"), BundleInfo::kMaximumPlistSize)) {
        if (const auto info = BundleInfo::parse(*plist)) {
            if (const auto named = info->text(QStringLiteral("CFBundleIconFile")); named && isPlainName(*named))
                names.append(*named);
        }
    }
    names.append(QStringLiteral("AppIcon"));
    QStringList candidates;
    // For CFBundleIconFile "Foo.icns" the candidates are Foo.png, Foo.xpm, Foo.svg and Foo.icns.
    // For "AppIcon" they are AppIcon.png, AppIcon.xpm, AppIcon.svg, AppIcon and AppIcon.icns. The
    // first readable one wins.
    for (const QString& name : names) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        const QString stem = suffix.isEmpty() ? name : QFileInfo(name).completeBaseName();
        for (const char* decodable : { ".png", ".xpm", ".svg" })
            candidates.append(stem + QLatin1StringView(decodable));
        candidates.append(name);
        if (suffix.isEmpty())
            candidates.append(name + QStringLiteral(".icns"));
    }
    // Repeats arise when the bundle itself names "AppIcon", or names a file that already ends in
    // .png.
    candidates.removeDuplicates();
    for (const QString& candidate : candidates) {
        if (auto bytes = readFileAt(resources.get(), candidate, kMaximumFileSize))
            return bytes;
    }
    return std::nullopt;
}

bool isThemeName(const QString& name)
{
    // At most 255 UTF-16 units, on top of being one plain path component.
    return isPlainName(name) && name.size() <= 255;
}

} // namespace Quillbox::AppIcons
