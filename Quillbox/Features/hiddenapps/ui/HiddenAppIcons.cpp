/*
 * Loads app icons for the hidden-apps screen off the GUI thread and caches them by key. icon()
 * builds a key ("entry:" plus the id, or "stored:" plus the path) and hands iconFor a closure that
 * asks the service for the source. iconFor answers from m_icons, or returns the generic icon and
 * starts at most one worker per key, tracked in m_pending. The worker's result becomes an icon
 * back on the loader's thread, is cached, and iconReady tells views to ask again; the destructor
 * waits on the futures kept in m_work.
 */
#include "HiddenAppIcons.h"

#include "Quillbox/Core/common/FutureCallbacks.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QtConcurrent>

namespace Quillbox {

namespace {

// A worker's result: a decoded image or, only when none decoded, the theme icon name, which is
// looked up later on the loader's thread.
struct Found {
    QImage image;
    QString themeName;
};

} // namespace

HiddenAppIconLoader::HiddenAppIconLoader(HiddenAppsService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_generic(makeGenericIcon())
{
}

HiddenAppIconLoader::~HiddenAppIconLoader()
{
    // Workers call into the service through the captured pointer, so blocking here keeps them from
    // running past the loader.
    for (QFuture<void>& work : m_work)
        work.waitForFinished();
}

QImage HiddenAppIconLoader::decode(const QByteArray& data, int size)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kAllocationLimitMB);
    // The header's claim is checked before a single pixel is decoded; a format that tells
    // no size up front is held by the allocation limit alone.
    const QSize declared = reader.size();
    // declared.isValid() is false when the format gives no size up front; a declared 0x10 (empty)
    // or 4096x16 (too wide) is refused before any pixel is read.
    if (declared.isValid() && (declared.isEmpty() || declared.width() > kMaximumDimension || declared.height() > kMaximumDimension))
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > kMaximumDimension || image.height() > kMaximumDimension)
        return {};
    // Only shrinks: at the default size 512x256 becomes 128x64, while a 64x64 image is kept as it
    // is.
    if (image.width() > size || image.height() > size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QIcon HiddenAppIconLoader::makeGenericIcon()
{
    const QString themed = QStringLiteral("application-x-executable");
    if (QIcon::hasThemeIcon(themed))
        return QIcon::fromTheme(themed);
    // A plain application window: a rounded frame with a title bar.
    QPixmap pixmap(kImageSize, kImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(12, 20, 104, 88);
    painter.setPen(QPen(QColor(0x5c, 0x61, 0x6c), 4));
    painter.setBrush(QColor(0xe8, 0xea, 0xee));
    painter.drawRoundedRect(frame, 12, 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x5c, 0x61, 0x6c));
    // The bar is rounded on all four corners; the plain 11-pixel rect over its lower half squares
    // off its bottom corners so it joins the frame body.
    painter.drawRoundedRect(QRectF(frame.left(), frame.top(), frame.width(), 22), 12, 12);
    painter.drawRect(QRectF(frame.left(), frame.top() + 11, frame.width(), 11));
    painter.end();
    return QIcon(pixmap);
}

QIcon HiddenAppIconLoader::icon(const HiddenAppEntry& entry)
{
    HiddenAppsService* service = &m_service;
    return iconFor(QStringLiteral("entry:") + entry.id.toString(QUuid::WithoutBraces), [service, entry] { return service->iconSource(entry); });
}

QIcon HiddenAppIconLoader::icon(const RecoverableApp& app)
{
    HiddenAppsService* service = &m_service;
    return iconFor(QStringLiteral("stored:") + app.path, [service, app] { return service->iconSource(app); });
}

QIcon HiddenAppIconLoader::iconFor(const QString& key, std::function<AppIconSource()> find)
{
    if (const auto known = m_icons.constFind(key); known != m_icons.cend())
        return *known;
    if (m_pending.contains(key))
        return m_generic;
    m_pending.insert(key);
    auto work = QtConcurrent::run([find = std::move(find)] {
        const AppIconSource source = find();
        Found found;
        if (!source.imageData.isEmpty())
            found.image = decode(source.imageData);
        if (found.image.isNull())
            found.themeName = source.themeName;
        return found;
    });
    // Finished futures are dropped on each new search so the list holds only work the destructor
    // may still have to wait for.
    m_work.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_work.append(QFuture<void>(work));
    // Always from the event loop: a search that finished at once would otherwise answer
    // inside the very render that asked for the icon.
    whenFinished(work, this, [this, key](Found found) {
        m_pending.remove(key);
        // A search that found nothing usable caches the generic icon, so that key is never
        // searched again.
        QIcon icon = m_generic;
        if (!found.image.isNull())
            icon = QIcon(QPixmap::fromImage(found.image));
        else if (!found.themeName.isEmpty() && QIcon::hasThemeIcon(found.themeName))
            icon = QIcon::fromTheme(found.themeName);
        m_icons.insert(key, icon);
        emit iconReady();
    });
    return m_generic;
}

} // namespace Quillbox
