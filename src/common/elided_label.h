#pragma once
// A one-line heading that gives up width when its window is too narrow for it, as with a wider
// system font: the text then ends in "…" and the whole of it shows as the tool tip. With the room
// it asks for it looks like any QLabel.

#include <QLabel>

namespace meridan {

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    /// The first letters and "…": the rest of the row keeps its room.
    QSize minimumSizeHint() const override;
    /// Whether the text is cut at the present width.
    bool is_elided() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void update_tool_tip();
};

}  // namespace meridan
