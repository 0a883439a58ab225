#pragma once

#include "session/valueextractor.h"

#include <qcustomplot.h>

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <limits>
#include <vector>

namespace tandrel {

// What the graphs take as x: the time of a line (seconds since the epoch) or its number.
enum class PlotKeys { Time, Sample };

// One series of the plot: its points as its graph draws them, and what the list shows of it.
struct PlotSeries {
    QString name;
    // Keyed as PlotStore::keys() says; a value that cannot be drawn is kept as NaN (a gap).
    QSharedPointer<QCPGraphDataContainer> points;
    // For each point, in the same order, its other key: its line's number while the points
    // are keyed by time, its time while they are keyed by number.
    std::deque<double> other_keys;
    // Of the values that can be drawn, since the start or the last clear().
    double last = std::numeric_limits<double>::quiet_NaN();
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    qint64 values = 0;
};

// The numbers of received lines, by series, as the plot keeps them: at most MAX_SERIES
// series (in the order they first came) of at most MAX_POINTS points each, the oldest let go
// first. A point costs its graph 16 bytes and the other key 8: a full series about 24 MB.
class PlotStore final {
public:
    static constexpr int MAX_SERIES = 16;
    static constexpr int MAX_POINTS = 1000000;
    // Beyond this the plot's own arithmetic (ranges, pixels) runs out of room: such a value,
    // like nan and inf, is kept as a gap.
    static constexpr double MAX_MAGNITUDE = 1e200;

    PlotStore();

    void add(const ValueLines &lines);
    // Forgets every series and count.
    void clear();

    // Rekeys every series in place: both keys only grow along a series, so it stays sorted.
    void set_keys(PlotKeys keys);
    PlotKeys keys() const { return keys_; }

    const std::vector<PlotSeries> &series() const { return series_; }
    // The series of that name, or -1.
    int index_of(const QString &name) const;

    // Lines that held values, since the start or clear().
    qint64 lines() const { return lines_; }
    // Values of series past MAX_SERIES, left out, and how many such series.
    qint64 values_left_out() const { return values_left_out_; }
    int series_left_out() const { return int(left_out_names_.size()); }
    // Values kept as gaps: nan, inf, or beyond MAX_MAGNITUDE.
    qint64 values_not_drawn() const { return values_not_drawn_; }
    // The time (s) and number of the newest line; 0 before the first.
    double last_time() const { return last_time_; }
    qint64 last_line() const { return lines_; }

    // The key, as the points are keyed now, of the first line at or after time (s) that a
    // series still keeps; the newest key when there is none.
    double key_at_time(double time) const;

    // The lines at or after time (s) that hold a value of both series: t their number, key
    // the x series' value, value the y series'.
    QVector<QCPCurveData> pairs(int x_series, int y_series, double since_time) const;

    // What an export writes, detached from the store: the series' points as they are now.
    struct Snapshot {
        PlotKeys keys = PlotKeys::Time;
        QStringList names;
        std::vector<QCPGraphDataContainer> points;
        std::vector<std::deque<double>> other_keys;
    };
    Snapshot snapshot() const;
    // A CSV file of a snapshot, handed to write piece by piece: a header ("time" and the
    // series' names), then a row per line: its time as the capture writes it, then each
    // series' value in the shortest form that reads back the same ("nan" for a gap), empty
    // where the line had none. False when write refused.
    static bool write_csv(const Snapshot &snapshot,
                          const std::function<bool(const QByteArray &)> &write);

private:
    int series_for(const QString &name);
    void trim(PlotSeries &series);

    PlotKeys keys_ = PlotKeys::Time;
    std::vector<PlotSeries> series_;
    std::vector<QString> left_out_names_;
    qint64 lines_ = 0;
    double last_time_ = 0;
    qint64 values_left_out_ = 0;
    qint64 values_not_drawn_ = 0;
};

} // namespace tandrel
