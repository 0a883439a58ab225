/*
 * Turns a combo box's drop-down into a table of ports. The constructor gives the box a model and a
 * tree view to draw it; show_ports then replaces the rows and widens the view to fit. Each row
 * comes from row_of, whose cells all carry the line made by summary as their tip.
 */
#include "tandrel/serialportlist.h"

#include "session/messages.h"

#include <QComboBox>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTreeView>

namespace tandrel {

namespace {

using messages::text;

// What the platform says of a port, in one line: for its tip, and for a narrow list.
QString summary(const tessary::PortIdentity &port)
{
    // Empty parts are skipped, so that no stray commas appear where the platform knows little of
    // the device.
    QStringList words;
    for (const QString &word :
         {port.description, port.manufacturer, port.usb_ids(), port.serial_number})
        if (!word.isEmpty())
            words << word;
    return words.join(QStringLiteral(", "));
}

QList<QStandardItem *> row_of(const tessary::PortIdentity &port)
{
    // The cells must follow the order of SerialPortList::Column, which the header labels and the
    // model column rely on.
    QList<QStandardItem *> row;
    for (const QString &cell :
         {port.location, port.description, port.manufacturer, port.usb_ids(), port.serial_number}) {
        auto *item = new QStandardItem(cell);
        item->setEditable(false);
        item->setToolTip(summary(port));
        row << item;
    }
    return row;
}

} // namespace

SerialPortList::SerialPortList(QComboBox &box) : box_(box)
{
    model = new QStandardItemModel(0, COLUMNS, &box);
    model->setHorizontalHeaderLabels(messages::to_list(messages::SERIAL_PORT_COLUMNS));
    view = new QTreeView(&box);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->header()->setStretchLastSection(false);
    box.setModel(model);
    box.setView(view);
    // The field takes its text from this column, so choosing a row yields the path.
    box.setModelColumn(Path);
}

void SerialPortList::show_ports(const std::vector<tessary::PortIdentity> &ports)
{
    // removeRows keeps the header labels, which clearing the model would drop.
    model->removeRows(0, model->rowCount());
    for (const tessary::PortIdentity &port : ports)
        model->appendRow(row_of(port));
    // Every column whole: the drop-down may be wider than the field.
    int width = 0;
    for (int column = 0; column < COLUMNS; ++column) {
        view->resizeColumnToContents(column);
        width += view->columnWidth(column);
    }
    view->setMinimumWidth(width + view->frameWidth() * 2);
}

} // namespace tandrel
