// The plotting libraries Debian offers for Qt, measured against what the plot dock must do,
// side by side with a bare window in the same run: Qt Charts (QLineSeries in a QChartView, the
// points handed over once a frame with replace()),
// QCustomPlot (QCPGraph, adaptive sampling as it comes) and Qwt (QwtPlotCurve over the
// samples in place, its default point filter). Each candidate runs in a child process of
// its own (this same executable), one after the other, so that memory and a slow frame of one
// never fall on another. Per candidate, in a plot of 800 x 400 with four series:
//
// 1. live: a device's 10,000 lines a second of 4 numbers for LIVE_SECONDS, handed to the plot
//    every 10 ms (100 lines), the last 10 s shown and the values scaled to fit, a frame every
//    40 ms; the lateness of a 5 ms timer on the GUI thread (p50, p99, max) and the frames;
// 2. full: 1,000,000 points per series loaded at once, then the whole range drawn: the time of
//    a frame (median of FULL_FRAMES) and the resident memory those 4,000,000 points added;
// 3. live on the full store: the same live feed on top of the 1,000,000 points, all of them in
//    view (the case where drawing must be decimated to the pixels), for FULL_LIVE_SECONDS.
//
// The reference ("bare") runs the same feed and timers into plain vectors with an empty window
// of the same size: what the harness itself costs. Goals (the dock's): p99 < 50 ms in both live
// phases, 1,000,000 points per series kept. Run with QT_QPA_PLATFORM=offscreen (the default
// here) or under an X server (xvfb-run).

#include "resident.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QPointF>
#include <QProcess>
#include <QTimer>
#include <QVector>

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <qcustomplot.h>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_series_data.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int SERIES = 4;
constexpr int LINES_PER_SECOND = 10000;
constexpr int FEED_MS = 10;
constexpr int LINES_PER_FEED = LINES_PER_SECOND * FEED_MS / 1000;
constexpr int FRAME_MS = 40;
constexpr int TICK_MS = 5;
constexpr int LIVE_SECONDS = 10;
constexpr double WINDOW_SECONDS = 10;
constexpr int FULL_POINTS = 1000000;
constexpr int FULL_FRAMES = 5;
constexpr int FULL_LIVE_SECONDS = 5;
constexpr double P99_GOAL_MS = 50;
constexpr int WIDTH = 800;
constexpr int HEIGHT = 400;

// What a device measures: a noisy sine, a random walk, a square wave, a sawtooth; line k at
// k / LINES_PER_SECOND seconds.
class Signals {
public:
    std::array<double, SERIES> at(int k)
    {
        const double t = double(k) / LINES_PER_SECOND;
        walk_ += noise_(random_) * 0.1;
        return {std::sin(t * 2.0) * 10 + noise_(random_), walk_,
                std::fmod(t, 2.0) < 1.0 ? 5.0 : -5.0, std::fmod(t, 3.0) * 4.0 - 6.0};
    }

private:
    std::mt19937 random_{7};
    std::normal_distribution<double> noise_{0.0, 1.0};
    double walk_ = 0;
};

// One batch of lines: their times (s) and, per series, the values.
struct Batch {
    std::vector<double> t;
    std::array<std::vector<double>, SERIES> v;
};

Batch make_batch(Signals &source, int first, int count)
{
    Batch batch;
    batch.t.reserve(size_t(count));
    for (auto &series : batch.v)
        series.reserve(size_t(count));
    for (int k = first; k < first + count; ++k) {
        batch.t.push_back(double(k) / LINES_PER_SECOND);
        const auto values = source.at(k);
        for (int s = 0; s < SERIES; ++s)
            batch.v[size_t(s)].push_back(values[size_t(s)]);
    }
    return batch;
}

// What each library is asked to do, in the way it is meant to be used.
class Candidate {
public:
    virtual ~Candidate() = default;
    virtual QWidget &widget() = 0;
    virtual void append(const Batch &batch) = 0;
    // The x range shown (seconds), and the values scaled to fit what is in it.
    virtual void show_range(double from, double to) = 0;
    // Draws now.
    virtual void draw() = 0;
};

class Bare final : public Candidate {
public:
    Bare() { window_.resize(WIDTH, HEIGHT); }
    QWidget &widget() override { return window_; }
    void append(const Batch &batch) override
    {
        t_.insert(t_.end(), batch.t.begin(), batch.t.end());
        for (int s = 0; s < SERIES; ++s)
            v_[size_t(s)].insert(v_[size_t(s)].end(), batch.v[size_t(s)].begin(),
                                 batch.v[size_t(s)].end());
    }
    void show_range(double, double) override { }
    void draw() override { window_.repaint(); }

private:
    QMainWindow window_;
    std::vector<double> t_;
    std::array<std::vector<double>, SERIES> v_;
};

class CustomPlot final : public Candidate {
public:
    CustomPlot()
    {
        plot_.resize(WIDTH, HEIGHT);
        for (int s = 0; s < SERIES; ++s)
            graphs_[size_t(s)] = plot_.addGraph();
    }
    QWidget &widget() override { return plot_; }
    void append(const Batch &batch) override
    {
        const QVector<double> keys(batch.t.begin(), batch.t.end());
        for (int s = 0; s < SERIES; ++s)
            graphs_[size_t(s)]->addData(
                keys, QVector<double>(batch.v[size_t(s)].begin(), batch.v[size_t(s)].end()), true);
    }
    void show_range(double from, double to) override
    {
        plot_.xAxis->setRange(from, to);
        bool first = true;
        for (QCPGraph *graph : graphs_) {
            graph->rescaleValueAxis(!first, true);
            first = false;
        }
    }
    void draw() override { plot_.replot(QCustomPlot::rpImmediateRefresh); }

private:
    QCustomPlot plot_;
    std::array<QCPGraph *, SERIES> graphs_{};
};

class Charts final : public Candidate {
public:
    Charts()
    {
        view_.resize(WIDTH, HEIGHT);
        auto *chart = new QtCharts::QChart;
        chart->legend()->hide();
        chart->addAxis(&x_, Qt::AlignBottom);
        chart->addAxis(&y_, Qt::AlignLeft);
        for (int s = 0; s < SERIES; ++s) {
            auto *series = new QtCharts::QLineSeries;
            chart->addSeries(series);
            series->attachAxis(&x_);
            series->attachAxis(&y_);
            series_[size_t(s)] = series;
        }
        view_.setChart(chart);
    }
    QWidget &widget() override { return view_; }
    // Appending to a QLineSeries lays the whole series out again for each point added, so the
    // points are gathered here and handed over at once per frame (replace() lays out once), as
    // Qt's own examples of fast data do.
    void append(const Batch &batch) override
    {
        for (int s = 0; s < SERIES; ++s) {
            QVector<QPointF> &points = points_[size_t(s)];
            for (size_t k = 0; k < batch.t.size(); ++k)
                points.append({batch.t[k], batch.v[size_t(s)][k]});
            // Kept for the value range: the library gives none.
            for (double value : batch.v[size_t(s)]) {
                low_ = std::min(low_, value);
                high_ = std::max(high_, value);
            }
        }
    }
    void show_range(double from, double to) override
    {
        x_.setRange(from, to);
        y_.setRange(low_, high_);
    }
    void draw() override
    {
        for (int s = 0; s < SERIES; ++s)
            series_[size_t(s)]->replace(points_[size_t(s)]);
        QCoreApplication::processEvents(); // the chart lays its items out from queued calls
        view_.viewport()->repaint();
    }

private:
    QtCharts::QChartView view_;
    QtCharts::QValueAxis x_;
    QtCharts::QValueAxis y_;
    std::array<QtCharts::QLineSeries *, SERIES> series_{};
    std::array<QVector<QPointF>, SERIES> points_;
    double low_ = 0;
    double high_ = 0;
};

// The samples in place: Qwt reads them through this, without a copy.
class QwtSamples final : public QwtSeriesData<QPointF> {
public:
    QwtSamples(const std::vector<double> &t, const std::vector<double> &v) : t_(t), v_(v) { }
    size_t size() const override { return t_.size(); }
    QPointF sample(size_t i) const override { return {t_[i], v_[i]}; }
    QRectF boundingRect() const override
    {
        if (t_.empty())
            return {};
        const auto [low, high] = std::minmax_element(v_.begin(), v_.end());
        return QRectF(t_.front(), *low, t_.back() - t_.front(), *high - *low);
    }

private:
    const std::vector<double> &t_;
    const std::vector<double> &v_;
};

class Qwt final : public Candidate {
public:
    Qwt()
    {
        plot_.resize(WIDTH, HEIGHT);
        for (int s = 0; s < SERIES; ++s) {
            auto *curve = new QwtPlotCurve;
            curve->setData(new QwtSamples(t_, v_[size_t(s)]));
            curve->attach(&plot_);
        }
        plot_.setAutoReplot(false);
    }
    QWidget &widget() override { return plot_; }
    void append(const Batch &batch) override
    {
        t_.insert(t_.end(), batch.t.begin(), batch.t.end());
        for (int s = 0; s < SERIES; ++s) {
            auto &values = v_[size_t(s)];
            values.insert(values.end(), batch.v[size_t(s)].begin(), batch.v[size_t(s)].end());
            for (double value : batch.v[size_t(s)]) {
                low_ = std::min(low_, value);
                high_ = std::max(high_, value);
            }
        }
    }
    void show_range(double from, double to) override
    {
        plot_.setAxisScale(QwtPlot::xBottom, from, to);
        plot_.setAxisScale(QwtPlot::yLeft, low_, high_);
    }
    void draw() override
    {
        plot_.replot();
        plot_.canvas()->repaint();
    }

private:
    QwtPlot plot_;
    std::vector<double> t_;
    std::array<std::vector<double>, SERIES> v_;
    double low_ = 0;
    double high_ = 0;
};

std::unique_ptr<Candidate> make_candidate(const char *name)
{
    if (std::strcmp(name, "bare") == 0)
        return std::make_unique<Bare>();
    if (std::strcmp(name, "qcustomplot") == 0)
        return std::make_unique<CustomPlot>();
    if (std::strcmp(name, "qtcharts") == 0)
        return std::make_unique<Charts>();
    if (std::strcmp(name, "qwt") == 0)
        return std::make_unique<Qwt>();
    return nullptr;
}

struct Lateness {
    double p50 = 0, p99 = 0, max = 0;
    int frames = 0;
    double fed = 0; // of the lines due, the share handed to the plot before the phase's limit
    double frame_p50 = 0, frame_max = 0;
};

double at_quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// Feeds the candidate for seconds from line first on; view(latest) picks the range shown. A
// candidate that cannot keep up is given at most PHASE_LIMIT times as long, then left.
constexpr int PHASE_LIMIT = 3;

Lateness live(Candidate &plot, Signals &source, int first, int seconds,
              const std::function<std::pair<double, double>(double)> &view)
{
    std::vector<double> late, frames;
    int next = first;
    const int last = first + seconds * LINES_PER_SECOND;
    QTimer feed, frame, tick;
    tick.setTimerType(Qt::PreciseTimer);
    feed.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QElapsedTimer since_tick, since_start;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // Lines come at the device's rate, however late this tick is.
        const int due = first + int(since_start.elapsed() * LINES_PER_SECOND / 1000);
        const int count = std::min(std::max(due - next, LINES_PER_FEED), last - next);
        if (count > 0) {
            plot.append(make_batch(source, next, count));
            next += count;
        }
        if (next >= last || since_start.elapsed() > PHASE_LIMIT * seconds * 1000)
            loop.quit();
    });
    QObject::connect(&frame, &QTimer::timeout, [&] {
        QElapsedTimer took;
        took.start();
        const auto [from, to] = view(double(next) / LINES_PER_SECOND);
        plot.show_range(from, to);
        plot.draw();
        frames.push_back(took.nsecsElapsed() / 1e6);
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        late.push_back(since_tick.nsecsElapsed() / 1e6 - TICK_MS);
        since_tick.restart();
    });
    since_start.start();
    since_tick.start();
    feed.start(FEED_MS);
    frame.start(FRAME_MS);
    tick.start(TICK_MS);
    loop.exec();
    Lateness result;
    result.p50 = at_quantile(late, 0.5);
    result.p99 = at_quantile(late, 0.99);
    result.max = at_quantile(late, 1.0);
    result.frames = int(frames.size());
    result.frame_p50 = at_quantile(frames, 0.5);
    result.frame_max = at_quantile(frames, 1.0);
    result.fed = double(next - first) / (last - first);
    return result;
}

int candidate_child(const char *name)
{
    int argc = 1;
    char program[] = "bench_plot_libraries";
    char *argv[] = {program, nullptr};
    QApplication application(argc, argv);
    std::unique_ptr<Candidate> plot = make_candidate(name);
    if (!plot)
        return 1;
    plot->widget().show();
    Signals source;
    const auto scrolling = [](double latest) {
        return std::make_pair(std::max(0.0, latest - WINDOW_SECONDS), latest);
    };
    const Lateness scrolled = live(*plot, source, 0, LIVE_SECONDS, scrolling);

    // A fresh plot for the full store: the live phase's points would count in its memory.
    plot.reset();
    QCoreApplication::processEvents();
    plot = make_candidate(name);
    plot->widget().show();
    QCoreApplication::processEvents();
    Signals full_source;
    const double before = resident_mib();
    QElapsedTimer loading;
    loading.start();
    constexpr int CHUNK = 100000;
    for (int first = 0; first < FULL_POINTS; first += CHUNK)
        plot->append(make_batch(full_source, first, CHUNK));
    const double load_ms = loading.nsecsElapsed() / 1e6;
    std::vector<double> frames;
    QElapsedTimer drawing;
    drawing.start();
    // A candidate whose frames take seconds is not drawn five times over.
    for (int k = 0; k < FULL_FRAMES && drawing.elapsed() < 10000; ++k) {
        QElapsedTimer took;
        took.start();
        plot->show_range(0, double(FULL_POINTS) / LINES_PER_SECOND);
        plot->draw();
        frames.push_back(took.nsecsElapsed() / 1e6);
    }
    const double added = resident_mib() - before;
    const auto everything = [](double latest) { return std::make_pair(0.0, latest); };
    const Lateness full = live(*plot, full_source, FULL_POINTS, FULL_LIVE_SECONDS, everything);
    std::printf("%.2f %.2f %.2f %d %.2f %.2f %.1f %.1f %.1f %.2f %.2f %.2f %d %.2f %.2f\n",
                scrolled.p50, scrolled.p99, scrolled.max, scrolled.frames, scrolled.frame_p50,
                scrolled.frame_max, load_ms, at_quantile(frames, 0.5), added, full.p50, full.p99,
                full.max, full.frames, scrolled.fed, full.fed);
    return 0;
}

bool run_child(const char *name, QList<QByteArray> &figures)
{
    QProcess process;
    process.start(QStringLiteral("/proc/self/exe"),
                  {QStringLiteral("--candidate"), QString::fromLatin1(name)});
    // A candidate that cannot keep up still ends: its phases are counted in lines, and a
    // frame of seconds holds it back only as often as it draws.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("FAILED: %s: %s\n", name, process.readAllStandardError().constData());
        return false;
    }
    figures = process.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    return figures.size() == 15;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--candidate") == 0)
        return candidate_child(argv[2]);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::printf("plotting libraries, 4 series in %d x %d (platform %s):\n", WIDTH, HEIGHT,
                qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                    ? qgetenv("QT_QPA_PLATFORM").constData()
                    : "xcb");
    std::printf("  live: %d lines/s for %d s, last %.0f s shown, a frame every %d ms; full: "
                "%d points per series; live on full: %d s more, all in view\n",
                LINES_PER_SECOND, LIVE_SECONDS, WINDOW_SECONDS, FRAME_MS, FULL_POINTS,
                FULL_LIVE_SECONDS);
    int status = 0;
    for (const char *name : {"bare", "qcustomplot", "qtcharts", "qwt"}) {
        QList<QByteArray> f;
        if (!run_child(name, f)) {
            status = 1;
            continue;
        }
        const auto number = [&f](int k) { return f[k].toDouble(); };
        const auto taken = [](double share) {
            return share >= 1.0 ? std::string("every line taken")
                                : "fell behind: " + std::to_string(int(share * 100))
                    + "% of the lines taken in " + std::to_string(PHASE_LIMIT) + "x the time";
        };
        const bool met = number(1) < P99_GOAL_MS && number(10) < P99_GOAL_MS && number(13) >= 1.0
            && number(14) >= 1.0;
        std::printf("  %s\n", name);
        std::printf("    live, last %.0f s shown: lateness p50 %.2f ms, p99 %.2f ms, max %.1f ms; "
                    "%d frames of %.1f ms (max %.1f); %s\n",
                    WINDOW_SECONDS, number(0), number(1), number(2), int(number(3)), number(4),
                    number(5), taken(number(13)).c_str());
        std::printf("    %d points per series: loaded in %.0f ms, a frame of all of them %.1f ms, "
                    "%+.1f MiB resident\n",
                    FULL_POINTS, number(6), number(7), number(8));
        std::printf("    live, all in view:   lateness p50 %.2f ms, p99 %.2f ms, max %.1f ms; %d "
                    "frames; %s\n",
                    number(9), number(10), number(11), int(number(12)), taken(number(14)).c_str());
        std::printf("    goals (p99 < %.0f ms in both live phases, every line taken): %s\n",
                    P99_GOAL_MS, met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return status;
}
