/*
 * Provides helpers and two QLabel subclasses that show outside text only as plain text. wrappable
 * inserts break points into long runs of characters. WrappingLabel lays out and paints text
 * itself, so it can break inside words and report a height for each width. ElidedLabel paints one
 * line cut at the right, with the full text in a tooltip that appears only when something was cut.
 * makePlainAndWide adjusts a message box's own labels, found by the object names the box gives
 * them.
 */
#include "TextLabels.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace Quillbox {

namespace {

// Wide enough for "This removes the encrypted data and cannot be undone." on one line.
constexpr int kMessageTextMinimumWidth = 380;

} // namespace

QString wrappable(const QString& text)
{
    // Runs up to this long fit a message box line as they are.
    constexpr int kLongestRun = 40;
    // Past the first 40 characters of a run, a break goes before every 20th character. In a
    // 100-character word that means before characters 41, 61 and 81, giving pieces of 40, 20, 20
    // and 20.
    constexpr int kPiece = 20;
    QString result;
    // This reserves room for one extra character per 20, which covers every break added.
    result.reserve(text.size() + text.size() / kPiece);
    int run = 0;
    for (const QChar c : text) {
        // Any whitespace restarts the count, so ordinary words are never touched.
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun && run % kPiece == 1)
            result += QChar(0x200B);
        result += c;
    }
    return result;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text)
{
    // An empty string means no tooltip, so it is returned as it is rather than converted.
    if (text.isEmpty())
        return {};
    // Markup characters are escaped, so the tooltip shows the text verbatim.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void makePlainAndWide(QMessageBox* box)
{
    // Call this after the informative text is set. The label looked up below exists only from then
    // on; before that, nothing is found and the informative text keeps its guessed format.
    box->setTextFormat(Qt::PlainText);
    // The box has no setting for its informative text: its label is created by
    // setInformativeText, under this name.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // The main label survives the box rebuilding its layout (which it does when the icon
    // or the informative text changes), so its minimum width holds.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        text->setMinimumWidth(kMessageTextMinimumWidth);
}

// ---- WrappingLabel

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    // Height-for-width makes layouts ask heightForWidth, so the label grows taller as it is
    // narrowed.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::layOut(int width, QPainter* painter) const
{
    const QString content = text();
    const QFontMetricsF metrics(font());
    // Empty text still takes one line's height, so the label does not collapse to zero.
    if (content.isEmpty())
        return qCeil(metrics.height());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    // Lines break at spaces first, and inside a word only when that word alone is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(content, font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // A zero or negative width becomes 1 pixel, which puts about one character on each line.
    const qreal lineWidth = std::max(1, width);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // One routine both measures and paints, so the painted lines match the height reported to the
    // layout.
    if (painter != nullptr) {
        painter->setPen(palette().color(foregroundRole()));
        layout.draw(painter, QPointF(0, 0));
    }
    return qCeil(height);
}

int WrappingLabel::heightForWidth(int width) const
{
    return layOut(width, nullptr);
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the text on one line, within reason; the layout narrows it further.
    const QFontMetrics metrics(font());
    // Example: with an average character width of 7, a 600-pixel name asks for 280 pixels (40
    // characters), while a 100-pixel name asks for 100.
    const int width = std::min(metrics.horizontalAdvance(text()), metrics.averageCharWidth() * 40);
    return { std::max(width, 1), heightForWidth(std::max(width, 1)) };
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // The minimum is six average characters on one line, so the label can be squeezed far below
    // its text width.
    const int width = metrics.averageCharWidth() * 6;
    return { width, metrics.height() };
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Paints at the contents width, the width the layout gave the label.
    layOut(contentsRect().width(), &painter);
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    setText(text);
    // updateGeometry tells the layout that the size hint changed, since the hint follows the text
    // width.
    updateGeometry();
    updateToolTip();
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.averageCharWidth() * 6, metrics.height() };
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The hint is the full text width plus two pixels, so at its preferred size nothing is cut.
    return { metrics.horizontalAdvance(text()) + 2, metrics.height() };
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // TextSingleLine keeps a newline inside the text from starting a second line.
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Elision depends on the width, so each resize rechecks whether the tooltip is needed.
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    // No tooltip is set when the whole text is shown.
    setToolTip(shownText() == text() ? QString() : plainToolTip(text()));
}

QString elidedName(const QString& text, const QFont& font, int maximumWidth)
{
    // The text is cut in the middle, so both of its ends stay visible.
    return QFontMetrics(font).elidedText(text, Qt::ElideMiddle, maximumWidth);
}

} // namespace Quillbox
