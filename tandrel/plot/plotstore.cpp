/*
 * Keeps the values of each series by time and by line number, and hands them out for drawing, XY
 * pairs and CSV. Each point has one of the two as its key in the graph's container and the other
 * at the same position in other_keys; changing the axis swaps them. Both only grow along a series,
 * so trimming, searching and merging rely on sorted order and on the two sequences staying equally
 * long. The line number tells which values of different series came together, since several lines
 * can share one time.
 */
#include "tandrel/plot/plotstore.h"

#include "session/capturefile.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

// QCustomPlot breaks a graph's line at a NaN, so a value that cannot be drawn leaves a hole
// instead of a false connection.
constexpr double GAP = std::numeric_limits<double>::quiet_NaN();
// Points are let go in steps of this many, so that the front of a series moves seldom.
constexpr int TRIM_STEP = 10000;

bool drawable(double value)
{
    return std::isfinite(value) && std::abs(value) <= PlotStore::MAX_MAGNITUDE;
}

// The shortest text that reads back as the same double. A gap is written as nan, which keeps it
// apart from the empty cell of a series without a value in that line.
QByteArray value_text(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("nan");
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

PlotStore::PlotStore() = default;

void PlotStore::add(const ValueLines &lines)
{
    for (const ValueLine &line : lines) {
        ++lines_;
        // A clock set back would unsort the graphs: time stands still until it catches up.
        last_time_ = std::max(last_time_, double(line.time_ms) / 1000.0);
        const double line_number = double(lines_);
        const double key = keys_ == PlotKeys::Time ? last_time_ : line_number;
        const double other = keys_ == PlotKeys::Time ? line_number : last_time_;
        for (const LineValue &value : line.values) {
            if (value.text.isNull())
                continue;
            const int index = series_for(value.series);
            if (index < 0) {
                ++values_left_out_;
                continue;
            }
            PlotSeries &series = series_[size_t(index)];
            const bool draw = drawable(value.value);
            // The point is added even when it is not drawable, with other_keys growing in step. As
            // keys never fall, the container appends it at the end, where its other key goes as
            // well.
            series.points->add(QCPGraphData(key, draw ? value.value : GAP));
            series.other_keys.push_back(other);
            ++series.values;
            // Only drawable values count for last, min and max: one infinity would spoil the range
            // for good.
            if (draw) {
                series.last = value.value;
                series.min = std::min(series.min, value.value);
                series.max = std::max(series.max, value.value);
            } else {
                ++values_not_drawn_;
            }
        }
    }
    for (PlotSeries &series : series_)
        trim(series);
}

void PlotStore::clear()
{
    // The keys follow the chosen axis, which clearing does not change, so they outlive the rest.
    const PlotKeys keys = keys_;
    *this = PlotStore();
    keys_ = keys;
}

// Gives the index of the series, making it on first sight, or -1 once MAX_SERIES are there. A name
// left out is noted once, however many values it brings.
int PlotStore::series_for(const QString &name)
{
    const int index = index_of(name);
    if (index >= 0)
        return index;
    if (int(series_.size()) < MAX_SERIES) {
        PlotSeries series;
        series.name = name;
        series.points = QSharedPointer<QCPGraphDataContainer>::create();
        series_.push_back(std::move(series));
        return int(series_.size()) - 1;
    }
    if (std::find(left_out_names_.begin(), left_out_names_.end(), name) == left_out_names_.end())
        left_out_names_.push_back(name);
    return -1;
}

int PlotStore::index_of(const QString &name) const
{
    for (size_t k = 0; k < series_.size(); ++k) {
        if (series_[k].name == name)
            return int(k);
    }
    return -1;
}

// Does nothing until a series is more than TRIM_STEP over MAX_POINTS, then cuts it back to about
// MAX_POINTS.
void PlotStore::trim(PlotSeries &series)
{
    const int size = series.points->size();
    if (size <= MAX_POINTS + TRIM_STEP)
        return;
    // Points that share the first kept one's key go too: keys need not be unique.
    const double first_kept = series.points->at(size - MAX_POINTS)->key;
    series.points->removeBefore(first_kept);
    // How many went is measured, since shared keys can make it differ from size - MAX_POINTS.
    // other_keys must lose as many from its front, or each later point would be paired with a
    // wrong line or time.
    const auto gone = size_t(size - series.points->size());
    series.other_keys.erase(series.other_keys.begin(), series.other_keys.begin() + qint64(gone));
}

void PlotStore::set_keys(PlotKeys keys)
{
    if (keys == keys_)
        return;
    keys_ = keys;
    for (PlotSeries &series : series_) {
        auto other = series.other_keys.begin();
        // Swapping in place needs no new sort, as both sequences rise together: key 12.5 with
        // other 7 becomes key 7 with other 12.5.
        for (auto point = series.points->begin(); point != series.points->end(); ++point, ++other)
            std::swap(point->key, *other);
    }
}

double PlotStore::key_at_time(double time) const
{
    double found = keys_ == PlotKeys::Time ? last_time_ : double(lines_);
    for (const PlotSeries &series : series_) {
        if (series.points->isEmpty())
            continue;
        if (keys_ == PlotKeys::Time) {
            const auto at = series.points->findBegin(time, false);
            if (at != series.points->constEnd())
                found = std::min(found, at->key);
            continue;
        }
        const auto at = std::lower_bound(series.other_keys.begin(), series.other_keys.end(), time);
        if (at != series.other_keys.end())
            found = std::min(found, series.points->at(int(at - series.other_keys.begin()))->key);
    }
    return found;
}

QVector<QCPCurveData> PlotStore::pairs(int x_series, int y_series, double since_time) const
{
    QVector<QCPCurveData> out;
    if (x_series < 0 || y_series < 0 || x_series >= int(series_.size())
        || y_series >= int(series_.size()))
        return out;
    const PlotSeries &x = series_[size_t(x_series)];
    const PlotSeries &y = series_[size_t(y_series)];
    const bool by_time = keys_ == PlotKeys::Time;
    const auto line_of = [by_time](const PlotSeries &series, int k) {
        return by_time ? series.other_keys[size_t(k)] : series.points->at(k)->key;
    };
    const auto time_of = [by_time](const PlotSeries &series, int k) {
        return by_time ? series.points->at(k)->key : series.other_keys[size_t(k)];
    };
    int i = 0;
    int j = 0;
    const int x_size = x.points->size();
    const int y_size = y.points->size();
    while (i < x_size && j < y_size) {
        const double xi = line_of(x, i);
        const double yj = line_of(y, j);
        if (xi < yj) {
            ++i;
        } else if (yj < xi) {
            ++j;
        } else {
            // Both values come from one line and so have one time; asking x is enough. The line
            // number becomes the curve's own order, so the pairs are joined as they arrived.
            if (time_of(x, i) >= since_time)
                out.append(QCPCurveData(xi, x.points->at(i)->value, y.points->at(j)->value));
            ++i;
            ++j;
        }
    }
    return out;
}

PlotStore::Snapshot PlotStore::snapshot() const
{
    Snapshot snapshot;
    snapshot.keys = keys_;
    for (const PlotSeries &series : series_) {
        snapshot.names << series.name;
        // The container's storage is shared until the store next changes it.
        snapshot.points.push_back(*series.points);
        snapshot.other_keys.push_back(series.other_keys);
    }
    return snapshot;
}

bool PlotStore::write_csv(const Snapshot &snapshot,
                          const std::function<bool(const QByteArray &)> &write)
{
    QStringList header{QStringLiteral("time")};
    header += snapshot.names;
    if (!write(csv_row(header)))
        return false;
    const bool by_time = snapshot.keys == PlotKeys::Time;
    const size_t count = snapshot.points.size();
    // For each series, the position of its next value not yet written.
    std::vector<int> at(count, 0);
    const auto line_of = [&](size_t s) {
        const int k = at[s];
        return by_time ? snapshot.other_keys[s][size_t(k)] : snapshot.points[s].at(k)->key;
    };
    const auto time_of = [&](size_t s) {
        const int k = at[s];
        return by_time ? snapshot.points[s].at(k)->key : snapshot.other_keys[s][size_t(k)];
    };
    QByteArray chunk;
    CaptureTimes times;
    for (;;) {
        // The oldest line that a series still has a value of.
        double line = std::numeric_limits<double>::infinity();
        double time = 0;
        for (size_t s = 0; s < count; ++s) {
            if (at[s] < snapshot.points[s].size() && line_of(s) < line) {
                line = line_of(s);
                time = time_of(s);
            }
        }
        // No series had a value left, so the line stayed infinite.
        if (std::isinf(line))
            break;
        // Rounded, because the seconds times 1000 may fall just short of the whole milliseconds
        // they came from.
        chunk += times.time(std::llround(time * 1000.0));
        for (size_t s = 0; s < count; ++s) {
            chunk += ',';
            // Line numbers are whole, so comparing the doubles is exact. A series with two values
            // in one line moves on by one here, and the second gets a row of its own with the same
            // time.
            if (at[s] < snapshot.points[s].size() && line_of(s) == line) {
                chunk += value_text(snapshot.points[s].at(at[s])->value);
                ++at[s];
            }
        }
        chunk += '\n';
        // Rows are handed over in pieces of about 1 MiB, so that neither each row costs a write
        // nor the whole text sits in memory.
        if (chunk.size() >= 1 << 20) {
            if (!write(chunk))
                return false;
            chunk.clear();
        }
    }
    // The rest below a full piece. Without rows only the header is written, and that counts as
    // success.
    return chunk.isEmpty() || write(chunk);
}

} // namespace tandrel
