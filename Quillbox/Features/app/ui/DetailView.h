#pragma once

#include "../screens/DetailController.h"

#include <QScrollArea>

class QVBoxLayout;

namespace Quillbox {

// The detail column: the selected item with its facts and actions, or what another part
// of the window puts there.
class DetailView final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DetailView)

public:
    explicit DetailView(DetailController& controller, QWidget* parent = nullptr);

    // The selected item, or the note that nothing is selected.
    void render();
    // `content` (a child of body()) instead; a blank column when there is none.
    void showContent(QWidget* content);
    [[nodiscard]] QWidget* body() const { return m_body; }

private:
    DetailController& m_controller;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace Quillbox
