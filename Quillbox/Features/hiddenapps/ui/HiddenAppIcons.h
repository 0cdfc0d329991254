#pragma once

#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"

#include <QFuture>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>

namespace Quillbox {

// The icons of hidden apps for the screen. Finding one reads bundles and desktop entries
// and decoding it may take a while, so both run on a worker; the generic application icon
// stands in until an icon is ready, and for good when an app has none that can be read.
class HiddenAppIconLoader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppIconLoader)

public:
    // Icons are kept at twice the size cards show them, for high-density screens.
    static constexpr int kImageSize = 128;
    // An image that says it is larger than this is not decoded at all.
    static constexpr int kMaximumDimension = 2048;
    // What the decoder may allocate for one image, in megabytes.
    static constexpr int kAllocationLimitMB = 32;

    explicit HiddenAppIconLoader(HiddenAppsService& service, QObject* parent = nullptr);
    // Waits for the workers still running (they use the service).
    ~HiddenAppIconLoader() override;

    // The app's icon when it is ready, else the generic one (and the search starts; the
    // icon arrives through iconReady).
    [[nodiscard]] QIcon icon(const HiddenAppEntry& entry);
    [[nodiscard]] QIcon icon(const RecoverableApp& app);
    [[nodiscard]] const QIcon& genericIcon() const { return m_generic; }
    [[nodiscard]] bool isLoading() const { return !m_pending.isEmpty(); }

    // An image from outside, decoded within the limits above and scaled down to fit
    // `size`; null when the data is no image this desktop can read, or too large.
    [[nodiscard]] static QImage decode(const QByteArray& data, int size = kImageSize);
    // The desktop theme's generic application icon, else one drawn here.
    [[nodiscard]] static QIcon makeGenericIcon();

signals:
    void iconReady();

private:
    QIcon iconFor(const QString& key, std::function<AppIconSource()> find);

    HiddenAppsService& m_service;
    QIcon m_generic;
    QHash<QString, QIcon> m_icons;
    QSet<QString> m_pending;
    QList<QFuture<void>> m_work;
};

} // namespace Quillbox
