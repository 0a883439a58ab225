/*
 * Shows the series of a PlotStore as tree rows, where a row's place is its series' index.
 * show_store appends the rows that are missing, then rewrites the numbers of every row; box
 * changes and activations go out as signals that carry the index. Since show_store removes no
 * rows, forget_series has to go with each clearing of the store.
 */
#include "tandrel/plot/serieslist.h"

#include "session/messages.h"
#include "tandrel/plot/plotcanvas.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace tandrel {

namespace {

QString number_text(double value)
{
    // A series with no drawable value yet has last at NaN, min at inf and max at -inf, so its
    // cells stay empty; 1234567 shows as 1.23457e+06.
    return std::isfinite(value) ? QString::number(value, 'g', 6) : QString();
}

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, 11, 11);
    return QIcon(pixmap);
}

} // namespace

SeriesList::SeriesList(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("plot_series"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setHeaderLabels(messages::to_list(messages::PLOT_SERIES_COLUMNS));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(Name, QHeaderView::Stretch);
    for (const int column : {Last, Min, Max})
        header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // A new icon counts as a change of the Name column too, so shown_changed can repeat a state.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (column == Name)
            emit shown_changed(indexOfTopLevelItem(item), item->checkState(Name) == Qt::Checked);
    });
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { emit colour_asked(indexOfTopLevelItem(item)); });
}

void SeriesList::show_store(const PlotStore &store)
{
    const std::vector<PlotSeries> &series = store.series();
    // With 2 rows and 5 series, rows 2 to 4 are made.
    for (int s = topLevelItemCount(); s < int(series.size()); ++s) {
        auto *item = new QTreeWidgetItem;
        item->setText(Name, series[size_t(s)].name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Set before the item joins the tree, so that building a row emits no shown_changed.
        item->setCheckState(Name, Qt::Checked);
        item->setIcon(Name, swatch(PlotCanvas::palette_colour(s)));
        for (const int column : {Last, Min, Max})
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        addTopLevelItem(item);
    }
    for (int s = 0; s < int(series.size()); ++s) {
        QTreeWidgetItem *item = row(s);
        const PlotSeries &one = series[size_t(s)];
        item->setText(Last, number_text(one.last));
        item->setText(Min, number_text(one.min));
        item->setText(Max, number_text(one.max));
    }
}

void SeriesList::set_colour(int series, const QColor &colour)
{
    if (QTreeWidgetItem *item = row(series))
        item->setIcon(Name, swatch(colour));
}

void SeriesList::forget_series() { clear(); }

void SeriesList::keyPressEvent(QKeyEvent *event)
{
    QTreeWidgetItem *item = currentItem();
    if (item && event->key() == Qt::Key_Space) {
        // Goes through itemChanged, so shown_changed follows as it does for a click, whichever
        // column is current.
        item->setCheckState(Name,
                            item->checkState(Name) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

} // namespace tandrel
