#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace tandrel {

// Bounds what a QLineEdit holds, as an event filter, and takes a long paste whole up to the
// bound: what the keys (Ctrl+V, Shift+Insert), the line's menu, a middle click or a drop put
// in is cut to what still fits, and cut() says how many characters were left out. Qt's own
// line takes the same insertion many times more slowly once it is over its bound (seconds
// for a megabyte), so such a paste never reaches it whole. The filter is a child of the line.
class PasteBound final : public QObject {
    Q_OBJECT

public:
    PasteBound(QLineEdit *line, int most);

    int most() const { return most_; }

signals:
    // Of what was pasted, this many characters did not fit.
    void cut(int left_out);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts text in place of the selection, or at the cursor, as far as it fits.
    void insert(const QString &text);
    bool context_menu(const QPoint &at);

    QLineEdit *line_;
    const int most_;
};

} // namespace tandrel
