#pragma once

#include "tandrel/plot/plotstore.h"

#include <qcustomplot.h>

#include <QColor>
#include <QString>
#include <QVector>

#include <optional>

namespace tandrel {

// The picture of a PlotStore: a graph per series (drawn from the store's own points, decimated
// to the pixels by the library), or one series against another (XY). The x axis shows the
// lines' times, their numbers, or the x series' values; the range shown follows the newest
// data (the chosen window of time, or everything kept) while autoscale is on. Dragging, the
// wheel and the keys (+ and - zoom, the arrows move, Home fits again) zoom and pan; doing so
// turns autoscale off. A vertical cursor under the mouse reads the shown series' values.
class PlotCanvas final : public QCustomPlot {
    Q_OBJECT

public:
    enum class XAxis { Time, Sample, XY };

    explicit PlotCanvas(QWidget *parent = nullptr);

    // Makes the graphs that new series of the store need; their points are the store's own.
    void follow(const PlotStore &store);
    // Forgets the graphs: the store was cleared.
    void forget_series();

    void set_x_axis(XAxis axis);
    XAxis x_axis() const { return x_axis_; }
    // The series drawn against each other in XY.
    void set_xy(int x_series, int y_series);
    // Seconds of the newest data shown while autoscale is on; 0: everything kept.
    void set_window(double seconds);
    double window() const { return window_; }
    void set_autoscale(bool on);
    bool autoscale() const { return autoscale_; }

    void set_shown(int series, bool shown);
    bool shown(int series) const;
    void set_colour(int series, const QColor &colour);
    QColor colour(int series) const;

    // Draws now what the store holds (the ranges first, when autoscale is on).
    void draw(const PlotStore &store);
    // Draws at the next turn of the event loop what the plot holds now.
    void draw_later();

    // What the cursor reads, or empty when it is away.
    const QString &readout() const { return readout_; }

    // The colour of the n-th series.
    static QColor palette_colour(int n);

signals:
    // The operator zoomed or panned (off), or fitted the plot again (on).
    void autoscale_changed(bool on);
    void readout_changed(const QString &readout);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit(const PlotStore &store);
    void fit_values();
    void operator_moved();
    void move_cursor(const QPoint &at);
    void read_cursor();
    void show_keys(XAxis axis);

    XAxis x_axis_ = XAxis::Time;
    double window_ = 0;
    bool autoscale_ = true;
    int xy_x_ = 0;
    int xy_y_ = 1;
    QVector<QCPGraph *> graphs_;
    QVector<bool> shown_;
    QCPCurve *xy_curve_ = nullptr;
    QCPItemStraightLine *cursor_ = nullptr;
    std::optional<double> cursor_x_;
    QString readout_;
    // Only read while drawing: names of the store's series for the cursor.
    QStringList names_;
    QSharedPointer<QCPAxisTicker> plain_ticker_;
    QSharedPointer<QCPAxisTickerDateTime> time_ticker_;
};

} // namespace tandrel
