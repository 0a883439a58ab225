#pragma once

#include <QAction>
#include <QObject>
#include <QVector>

class QMenu;
class QPlainTextEdit;

namespace tandrel {

// The received-text pane's context menu: what a text pane offers (Copy, Select All), Copy as
// Hex (the selection's bytes as Send as Hex Bytes reads them, so that it can be sent back),
// then the window's own entries for the pane, given in groups (the same actions as in the
// menus: their checks, keys and work are those of the menus).
class PaneContextMenu final : public QObject {
    Q_OBJECT

public:
    PaneContextMenu(QPlainTextEdit &pane, QVector<QVector<QAction *>> groups,
                    QObject *parent = nullptr);

    // The menu the operator opened last, while it is open.
    QMenu *shown() const { return shown_; }
    QAction *copy_hex_action = nullptr;

private:
    void show_at(const QPoint &position);
    void copy_hex();

    QPlainTextEdit &pane_;
    const QVector<QVector<QAction *>> groups_;
    QMenu *shown_ = nullptr;
};

// Text as the hex bytes of its UTF-8 ("48 49 0A"); a line break of a selection is an LF.
QString hex_of_text(const QString &text);

} // namespace tandrel
