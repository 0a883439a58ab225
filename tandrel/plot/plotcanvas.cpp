/*
 * Draws a store's series as graphs over time or line number, or one series against another, and
 * lets the mouse and keys move the view. follow() has to run before a new series can be shown,
 * hidden or coloured. draw() refreshes the XY points, fits the ranges while autoscale is on, reads
 * the cursor again and repaints; once the operator moves the view, it leaves the ranges alone.
 * graphs_, shown_ and names_ share the store's series index, so they must grow and empty together.
 */
#include "tandrel/plot/plotcanvas.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace tandrel {

namespace {

// Told apart on a light background, also by most who see colours differently.
constexpr std::array<QRgb, PlotStore::MAX_SERIES> PALETTE = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x7f7f7f,
    0xbcbd22, 0x17becf, 0x393b79, 0xad494a, 0x637939, 0x8c6d31, 0x7b4173, 0x3182bd};

// A key press moves the view by this share of its range; zooms by this factor.
constexpr double PAN_SHARE = 0.1;
constexpr double ZOOM_FACTOR = 0.8;
// Room above and below the values, as a share of their range.
constexpr double VALUE_MARGIN = 0.05;

// Six significant digits: 1234567 reads 1.23457e+06.
QString number_text(double value)
{
    return std::isnan(value) ? QStringLiteral("nan") : QString::number(value, 'g', 6);
}

} // namespace

PlotCanvas::PlotCanvas(QWidget *parent) : QCustomPlot(parent)
{
    setObjectName(QStringLiteral("plot_canvas"));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setNoAntialiasingOnDrag(true);
    time_ticker_ = QSharedPointer<QCPAxisTickerDateTime>::create();
    time_ticker_->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    time_ticker_->setDateTimeSpec(Qt::LocalTime);
    plain_ticker_ = QSharedPointer<QCPAxisTicker>::create();
    xAxis->setTicker(time_ticker_);
    // The plot owns its curves, graphs and items, so the raw pointers kept here are not deleted by
    // hand.
    xy_curve_ = new QCPCurve(xAxis, yAxis);
    xy_curve_->setVisible(false);
    xy_curve_->setPen(QPen(palette_colour(0)));
    cursor_ = new QCPItemStraightLine(this);
    cursor_->setVisible(false);
    cursor_->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    cursor_->setSelectable(false);
    connect(this, &QCustomPlot::mouseWheel, this, [this] { operator_moved(); });
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        // With mouse tracking on, moves arrive without a button too; only those with the left
        // button held count as a drag.
        if (event->buttons() & Qt::LeftButton)
            operator_moved();
        move_cursor(event->pos());
    });
}

// Wraps round at the end of the palette, so a high n repeats a colour instead of reading past the
// array.
QColor PlotCanvas::palette_colour(int n) { return QColor(PALETTE[size_t(n) % PALETTE.size()]); }

void PlotCanvas::follow(const PlotStore &store)
{
    const std::vector<PlotSeries> &series = store.series();
    // Starts after the graphs already made, so a call that finds no new series changes nothing.
    for (int s = graphs_.size(); s < int(series.size()); ++s) {
        QCPGraph *graph = addGraph(xAxis, yAxis);
        // Shares the store's container instead of copying it, so points added later show at the
        // next replot.
        graph->setData(series[size_t(s)].points);
        graph->setName(series[size_t(s)].name);
        graph->setPen(QPen(palette_colour(s)));
        graph->setVisible(x_axis_ != XAxis::XY);
        graphs_.append(graph);
        // Marked as shown even while XY hides the graph, so that it appears once the axis changes
        // back.
        shown_.append(true);
        names_ << series[size_t(s)].name;
    }
}

void PlotCanvas::forget_series()
{
    // removeGraph() deletes the graph, so the list of pointers must be emptied right after.
    for (QCPGraph *graph : graphs_)
        removeGraph(graph);
    graphs_.clear();
    shown_.clear();
    names_.clear();
    xy_curve_->data()->clear();
}

void PlotCanvas::set_x_axis(XAxis axis)
{
    if (axis == x_axis_)
        return;
    x_axis_ = axis;
    show_keys(axis);
    // shown_ keeps the operator's choice while XY hides the graphs, and it takes effect again on
    // the way back.
    for (int s = 0; s < graphs_.size(); ++s)
        graphs_[s]->setVisible(axis != XAxis::XY && shown_[s]);
    xy_curve_->setVisible(axis == XAxis::XY);
    // Ranges of another axis mean nothing here.
    set_autoscale(true);
}

void PlotCanvas::show_keys(XAxis axis)
{
    if (axis == XAxis::Time)
        xAxis->setTicker(time_ticker_);
    else
        xAxis->setTicker(plain_ticker_);
}

void PlotCanvas::set_xy(int x_series, int y_series)
{
    xy_x_ = x_series;
    xy_y_ = y_series;
}

// A negative length becomes 0, which means no window.
void PlotCanvas::set_window(double seconds) { window_ = std::max(0.0, seconds); }

void PlotCanvas::set_autoscale(bool on)
{
    // Without a change there is no signal. Turning it on does not fit anything here: the next
    // draw() does, as it has the store.
    if (on == autoscale_)
        return;
    autoscale_ = on;
    emit autoscale_changed(on);
}

void PlotCanvas::set_shown(int series, bool shown)
{
    if (series < 0 || series >= graphs_.size())
        return;
    shown_[series] = shown;
    graphs_[series]->setVisible(shown && x_axis_ != XAxis::XY);
}

bool PlotCanvas::shown(int series) const
{
    return series >= 0 && series < graphs_.size() && shown_[series];
}

void PlotCanvas::set_colour(int series, const QColor &colour)
{
    if (series < 0 || series >= graphs_.size() || !colour.isValid())
        return;
    graphs_[series]->setPen(QPen(colour));
    // The XY curve wears the colour of its y series.
    if (series == xy_y_)
        xy_curve_->setPen(QPen(colour));
}

QColor PlotCanvas::colour(int series) const
{
    return series >= 0 && series < graphs_.size() ? graphs_[series]->pen().color() : QColor();
}

void PlotCanvas::draw(const PlotStore &store)
{
    if (x_axis_ == XAxis::XY) {
        // With the newest data at 100 and a window of 10, pairs from 90 on are asked for; without
        // a window, nothing is too old.
        const double since =
            window_ > 0 ? store.last_time() - window_ : -std::numeric_limits<double>::infinity();
        // True says that the points are already in order, so the curve does not sort them.
        xy_curve_->data()->set(store.pairs(xy_x_, xy_y_, since), true);
        xy_curve_->setPen(QPen(colour(xy_y_).isValid() ? colour(xy_y_) : palette_colour(0)));
    }
    if (autoscale_)
        fit(store);
    // Points may have arrived since the mouse last moved, so the reading is made anew.
    read_cursor();
    replot();
}

// Several calls before the event loop turns end in a single replot.
void PlotCanvas::draw_later() { replot(QCustomPlot::rpQueuedReplot); }

void PlotCanvas::fit(const PlotStore &store)
{
    if (x_axis_ == XAxis::XY) {
        bool found = false;
        const QCPRange keys = xy_curve_->getKeyRange(found);
        if (found)
            xAxis->setRange(keys.lower, keys.upper);
        fit_values();
        return;
    }
    double first = std::numeric_limits<double>::infinity();
    for (const PlotSeries &series : store.series()) {
        if (!series.points->isEmpty())
            first = std::min(first, series.points->constBegin()->key);
    }
    // Still infinite when no series has a point; the ranges then stay as they are.
    if (std::isinf(first))
        return;
    const bool by_time = x_axis_ == XAxis::Time;
    const double last = by_time ? store.last_time() : double(store.last_line());
    double from = first;
    // The window is in seconds, so on the line number axis its start has to be turned into a line
    // key. By time, a newest point at 100 and a window of 30 give 70, even if the data begins
    // later.
    if (window_ > 0)
        from = by_time ? last - window_ : store.key_at_time(store.last_time() - window_);
    double to = last;
    // A single point leaves no width to show, so it gets half a unit on each side: 7 gives 6.5 to
    // 7.5.
    if (to - from <= 0) {
        from -= 0.5;
        to += 0.5;
    }
    xAxis->setRange(from, to);
    // Milliseconds only where ticks fall between whole seconds; fewer of the longer labels.
    const bool fine = to - from < 4;
    time_ticker_->setDateTimeFormat(fine ? QStringLiteral("hh:mm:ss.zzz")
                                         : QStringLiteral("hh:mm:ss"));
    // As many as their labels leave room for.
    time_ticker_->setTickCount(std::max(2, axisRect()->width() / (fine ? 120 : 80)));
    // Must follow the new x range, since only values inside it are measured.
    fit_values();
}

// The values of what is shown, in the x range shown.
void PlotCanvas::fit_values()
{
    bool any = false;
    QCPRange values;
    // The first range is taken as it is; merging it with the default range would pull zero into
    // view.
    const auto take = [&](const QCPRange &range) {
        values = any
            ? QCPRange(std::min(values.lower, range.lower), std::max(values.upper, range.upper))
            : range;
        any = true;
    };
    if (x_axis_ == XAxis::XY) {
        bool found = false;
        const QCPRange range = xy_curve_->getValueRange(found);
        if (found)
            take(range);
    } else {
        for (QCPGraph *graph : graphs_) {
            if (!graph->visible())
                continue;
            bool found = false;
            const QCPRange range = graph->getValueRange(found, QCP::sdBoth, xAxis->range());
            if (found)
                take(range);
        }
    }
    // Nothing visible lies in the x range, so the y range stays.
    if (!any)
        return;
    // Values from 10 to 30 get a margin of 1 and show as 9 to 31. A flat line has no range to
    // share out, so its height is used, with at least 1: a constant 100 shows as 95 to 105, a
    // constant 0 as -1 to 1.
    double margin = values.size() * VALUE_MARGIN;
    if (margin <= 0)
        margin = std::max(1.0, std::abs(values.lower) * VALUE_MARGIN);
    yAxis->setRange(values.lower - margin, values.upper + margin);
}

void PlotCanvas::operator_moved() { set_autoscale(false); }

void PlotCanvas::keyPressEvent(QKeyEvent *event)
{
    const QCPRange x = xAxis->range();
    const QCPRange y = yAxis->range();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // A factor below 1 narrows the range, which zooms in: a width of 10 becomes 8. Minus uses
        // the inverse, 1.25, and so brings 8 back to 10.
        xAxis->scaleRange(ZOOM_FACTOR);
        yAxis->scaleRange(ZOOM_FACTOR);
        break;
    case Qt::Key_Minus:
        xAxis->scaleRange(1 / ZOOM_FACTOR);
        yAxis->scaleRange(1 / ZOOM_FACTOR);
        break;
    case Qt::Key_Left:
        xAxis->moveRange(-x.size() * PAN_SHARE);
        break;
    case Qt::Key_Right:
        xAxis->moveRange(x.size() * PAN_SHARE);
        break;
    case Qt::Key_Up:
        yAxis->moveRange(y.size() * PAN_SHARE);
        break;
    case Qt::Key_Down:
        yAxis->moveRange(-y.size() * PAN_SHARE);
        break;
    case Qt::Key_Home:
        // Returns before operator_moved(), which would turn autoscale off again.
        set_autoscale(true);
        event->accept();
        return;
    default:
        QCustomPlot::keyPressEvent(event);
        return;
    }
    event->accept();
    operator_moved();
    read_cursor();
    draw_later();
}

void PlotCanvas::leaveEvent(QEvent *event)
{
    QCustomPlot::leaveEvent(event);
    // A place outside the axis rectangle, which makes move_cursor() take the cursor away.
    move_cursor(QPoint(-1, -1));
}

void PlotCanvas::paintEvent(QPaintEvent *event)
{
    // Comes first, as the plot's own painting would cover the focus frame.
    QCustomPlot::paintEvent(event);
    if (!hasFocus())
        return;
    // Where the keys go.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

void PlotCanvas::move_cursor(const QPoint &at)
{
    if (!axisRect()->rect().contains(at)) {
        // The cursor is gone already, so moves over the margins cause no signals or replots.
        if (!cursor_x_)
            return;
        cursor_x_.reset();
        cursor_->setVisible(false);
        readout_.clear();
        emit readout_changed(readout_);
        draw_later();
        return;
    }
    cursor_x_ = xAxis->pixelToCoord(at.x());
    // The line runs through both points without end, so the equal x makes it vertical and the y
    // values only need to differ.
    cursor_->point1->setCoords(*cursor_x_, 0);
    cursor_->point2->setCoords(*cursor_x_, 1);
    cursor_->setVisible(true);
    // XY reads the mouse's own coordinates, not a data point; the y is known only here, which is
    // why read_cursor() skips this mode.
    if (x_axis_ == XAxis::XY) {
        readout_ = QStringLiteral("x %1   y %2")
                       .arg(number_text(*cursor_x_), number_text(yAxis->pixelToCoord(at.y())));
        emit readout_changed(readout_);
    } else {
        read_cursor();
    }
    draw_later();
}

void PlotCanvas::read_cursor()
{
    if (!cursor_x_ || x_axis_ == XAxis::XY)
        return;
    const double x = *cursor_x_;
    // Time keys are seconds since the epoch and QDateTime takes milliseconds, so 12.5 becomes
    // 12500.
    QString text = x_axis_ == XAxis::Time ? QDateTime::fromMSecsSinceEpoch(std::llround(x * 1000.0))
                                                .toString(QStringLiteral("hh:mm:ss.zzz"))
                                          : QStringLiteral("#%1").arg(std::llround(x));
    for (int s = 0; s < graphs_.size(); ++s) {
        if (!graphs_[s]->visible())
            continue;
        const QSharedPointer<QCPGraphDataContainer> data = graphs_[s]->data();
        // The newest point at or before the cursor.
        auto at =
            std::upper_bound(data->constBegin(), data->constEnd(), x,
                             [](double key, const QCPGraphData &point) { return key < point.key; });
        // The search gives the first point after the cursor, and one step back is the wanted one:
        // with keys 1, 2 and 3 and the cursor at 2.5 it finds 3 and steps to 2. At the beginning
        // there is no earlier point, or no point at all, so the series is left out.
        if (at == data->constBegin())
            continue;
        --at;
        text += QStringLiteral("   %1 %2").arg(names_.value(s), number_text(at->value));
    }
    readout_ = text;
    emit readout_changed(readout_);
}

} // namespace tandrel
