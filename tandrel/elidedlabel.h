#pragma once

#include <QLabel>

namespace tandrel {

// A one-line label that fits whatever width it is given: text wider than that ends in an
// ellipsis, and the label's tip then shows the whole text (above the label's own tip, if it
// has one). text() is always the whole text. Qt's labels instead ask for the width of their
// whole text, and a status bar clips what does not fit.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Whether the text is cut to fit, as the label is now.
    bool elided() const;
    // The text as it is drawn.
    QString shown_text() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace tandrel
