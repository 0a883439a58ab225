#pragma once

#include "tandrel/plot/plotstore.h"

#include <QColor>
#include <QTreeWidget>

namespace tandrel {

// The plot's series, one row each: a box that shows or hides it, its colour and name, then
// its last, smallest and largest value. Space on a row (or a click on its box) switches it;
// Enter or a double click asks for another colour.
class SeriesList final : public QTreeWidget {
    Q_OBJECT

public:
    enum Column { Name, Last, Min, Max };

    explicit SeriesList(QWidget *parent = nullptr);

    // Rows for new series of the store, and everyone's numbers as they are now.
    void show_store(const PlotStore &store);
    void set_colour(int series, const QColor &colour);
    void forget_series();

signals:
    void shown_changed(int series, bool shown);
    void colour_asked(int series);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTreeWidgetItem *row(int series) const { return topLevelItem(series); }
};

} // namespace tandrel
