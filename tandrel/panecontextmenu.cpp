/*
 * Extends a text pane's standard context menu with a hex copy entry and groups of actions made
 * elsewhere. The constructor creates the hex action once and turns on custom menu requests; each
 * request builds a new menu around that same action. popup() returns at once, so the menu has to
 * delete itself when it closes.
 */
#include "tandrel/panecontextmenu.h"

#include "session/messages.h"
#include "tandrel/widgethelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>

namespace tandrel {

QString hex_of_text(const QString &text)
{
    QString lines = text;
    // A selection's line breaks are paragraph separators.
    lines.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Bytes, not characters, are written out: "é" becomes "C3 A9".
    return QString::fromLatin1(lines.toUtf8().toHex(' ').toUpper());
}

PaneContextMenu::PaneContextMenu(QPlainTextEdit &pane, QVector<QVector<QAction *>> groups,
                                 QObject *parent)
    : QObject(parent),
      pane_(pane),
      groups_(std::move(groups))
{
    copy_hex_action = new QAction(messages::text(messages::ACTION_COPY_HEX), this);
    connect(copy_hex_action, &QAction::triggered, this, guarded([this] { copy_hex(); }));
    pane.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&pane, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { tessary::run_guarded([&] { show_at(position); }); });
}

void PaneContextMenu::show_at(const QPoint &position)
{
    QMenu *menu = pane_.createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    copy_hex_action->setEnabled(pane_.textCursor().hasSelection());
    // Right under Copy.
    const QList<QAction *> standard = menu->actions();
    // Stays null when nothing follows a Copy entry; insertAction() then puts the hex entry at the
    // end.
    QAction *after_copy = nullptr;
    for (int at = 0; at + 1 < standard.size(); ++at)
        if (standard[at]->objectName() == QLatin1String("edit-copy"))
            after_copy = standard[at + 1];
    menu->insertAction(after_copy, copy_hex_action);
    for (const QVector<QAction *> &group : groups_) {
        menu->addSeparator();
        // A menu does not own actions added to it this way, so they outlive it and serve the next
        // one.
        menu->addActions(QList<QAction *>(group.begin(), group.end()));
    }
    shown_ = menu;
    // An old menu may be destroyed after a newer one has opened; the comparison keeps it from
    // clearing the newer pointer.
    connect(menu, &QObject::destroyed, this, [this, menu] {
        if (shown_ == menu)
            shown_ = nullptr;
    });
    menu->popup(pane_.viewport()->mapToGlobal(position));
}

void PaneContextMenu::copy_hex()
{
    const QString selected = pane_.textCursor().selectedText();
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(hex_of_text(selected));
}

} // namespace tandrel
