#pragma once

#include <QLabel>
#include <QString>

class QMessageBox;

namespace Quillbox {

// Names, paths and error texts come from outside the program (a file name can be
// "<img src=…>.txt"), so every widget that shows them shows plain text: Qt would
// otherwise guess rich text, render markup and load the images it names.

// `text` with an invisible break opportunity (U+200B) inside every unbroken run long
// enough to overflow a line, so a plain-text label can wrap a 255-character name.
[[nodiscard]] QString wrappable(const QString& text);
// A label that never interprets its text.
[[nodiscard]] QLabel* plainLabel(const QString& text, QWidget* parent);
// A tooltip showing `text` verbatim (tooltips guess rich text, with no switch to turn
// that off, so the text goes in escaped).
[[nodiscard]] QString plainToolTip(const QString& text);
// Text and informative text of the box as plain text, and a width that keeps a
// one-line message on one or two lines.
void makePlainAndWide(QMessageBox* box);

// A name on several lines: breaks between words where it can and anywhere inside a word
// that is wider than the space, so a 255-character name never widens its column.
class WrappingLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WrappingLabel)

public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out at `width`; paints it when `painter` is given. Returns the height.
    int layOut(int width, class QPainter* painter) const;
};

// A name on one line, shortened with "…" when it does not fit; the whole name is in
// the tooltip then.
class ElidedLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void setFullText(const QString& text);
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;
    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};

// `text` shortened in the middle to `maximumWidth` pixels of `font`.
[[nodiscard]] QString elidedName(const QString& text, const QFont& font, int maximumWidth);

} // namespace Quillbox
