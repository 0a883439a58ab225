// The Plot dock as the operator uses it: opened from the View menu and its key, a device on
// 127.0.0.1 (TCP, UDP, a serial port) sending lines, the series drawn and listed, Pause, the
// series' boxes, the pattern field, the x axis choices, zoom keys and the cursor, exports of
// CSV and PNG through their dialogs, bad input, and a dock that takes nothing while closed.

#include "dialoganswer.h"
#include "linedevice.h"
#include "ptypair.h"
#include "windowdriver.h"

#include "session/capturefile.h"
#include "session/messages.h"
#include "session/transcript.h"
#include "tandrel/plotdockloader.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/windowmenus.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>
#include <memory>

using tandrel::messages::text;

namespace {

using namespace windowdriver;
namespace messages = tandrel::messages;

// The parts of the dock an operator sees and uses.
struct Plot {
    QDockWidget *dock = nullptr;
    QCustomPlot *canvas = nullptr;
    QTreeWidget *series = nullptr;
    QLineEdit *pattern = nullptr;
    QLabel *problem = nullptr;
    QLabel *status = nullptr;
    QLabel *message = nullptr;
    QLabel *readout = nullptr;
    QComboBox *x_axis = nullptr;
    QComboBox *window = nullptr;
    QComboBox *xy_x = nullptr;
    QComboBox *xy_y = nullptr;

    QPushButton *button(const char *label) const
    {
        for (QPushButton *button : dock->findChildren<QPushButton *>()) {
            if (button->text() == text(label))
                return button;
        }
        return nullptr;
    }
    // The graph of a series, or null.
    QCPGraph *graph(const QString &name) const
    {
        for (int k = 0; k < canvas->graphCount(); ++k) {
            if (canvas->graph(k)->name() == name)
                return canvas->graph(k);
        }
        return nullptr;
    }
    // One field of each point of a series' graph: its key or its value.
    QVector<double> field(const QString &name, double QCPGraphData::*which) const
    {
        QVector<double> out;
        if (const QCPGraph *g = graph(name)) {
            for (auto point = g->data()->constBegin(); point != g->data()->constEnd(); ++point)
                out << (*point).*which;
        }
        return out;
    }
    QVector<double> values(const QString &name) const { return field(name, &QCPGraphData::value); }
    QVector<double> keys(const QString &name) const { return field(name, &QCPGraphData::key); }
    int points(const QString &name) const { return values(name).size(); }
    QCPCurve *xy_curve() const
    {
        for (int k = 0; k < canvas->plottableCount(); ++k) {
            if (auto *curve = qobject_cast<QCPCurve *>(canvas->plottable(k)))
                return curve;
        }
        return nullptr;
    }
    // The row of a series in the list, as "name last min max".
    QString row(const QString &name) const
    {
        for (int k = 0; k < series->topLevelItemCount(); ++k) {
            const QTreeWidgetItem *item = series->topLevelItem(k);
            if (item->text(0) == name)
                return QStringList{item->text(0), item->text(1), item->text(2), item->text(3)}.join(
                    QLatin1Char(' '));
        }
        return QString();
    }
    QTreeWidgetItem *item(const QString &name) const
    {
        const QList<QTreeWidgetItem *> found = series->findItems(name, Qt::MatchExactly);
        return found.value(0);
    }
};

// Equal, NaN as NaN: a gap in a series.
bool same(const QVector<double> &a, const QVector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int k = 0; k < a.size(); ++k) {
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))))
            return false;
    }
    return true;
}

QString shown(const QVector<double> &values)
{
    QStringList parts;
    for (double value : values)
        parts << QString::number(value, 'g', 17);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestPlotDock : public QObject, private WindowFixture {
    Q_OBJECT

    QAction *plot_entry() const
    {
        for (QAction *action : window->menus->view_menu->actions()) {
            if (action->text() == text(messages::ACTION_PLOT))
                return action;
        }
        return nullptr;
    }

    // View, Plot, as chosen in the menu; the dock's parts once it shows.
    Plot open_plot()
    {
        Plot plot;
        QAction *entry = plot_entry();
        if (!entry)
            return plot;
        entry->trigger();
        plot.dock = window->findChild<QDockWidget *>(
            QString::fromLatin1(tandrel::PlotDockLoader::OBJECT_NAME));
        if (!plot.dock)
            return plot;
        const auto find = [&plot](auto *&part, const char *name) {
            using Part = std::remove_pointer_t<std::remove_reference_t<decltype(part)>>;
            part = plot.dock->findChild<Part *>(QString::fromLatin1(name));
        };
        find(plot.canvas, "plot_canvas");
        find(plot.series, "plot_series");
        find(plot.pattern, "plot_pattern");
        find(plot.problem, "plot_pattern_problem");
        find(plot.status, "plot_status");
        find(plot.message, "plot_message");
        find(plot.readout, "plot_readout");
        find(plot.x_axis, "plot_x_axis");
        find(plot.window, "plot_window");
        find(plot.xy_x, "plot_xy_x");
        find(plot.xy_y, "plot_xy_y");
        return plot;
    }

    // A TCP client window with the plot open, and the device it talks to.
    std::unique_ptr<loopback::RawPeer> plotting_device(Plot &plot)
    {
        plot = open_plot();
        if (!plot.canvas || !plot.dock->isVisible())
            return nullptr;
        return connect_tcp_client(Lf);
    }

    // The time of each line the device sent, as the session's transcript has it.
    QVector<qint64> line_times_received()
    {
        QVector<qint64> times;
        const auto snapshot = window->session().store().snapshot();
        snapshot->read([&times](const tandrel::TranscriptEntry &entry) {
            if (entry.direction != tandrel::Direction::Received)
                return true;
            const QVector<std::optional<qint64>> lines =
                tandrel::line_times(entry, tandrel::LineBreaks::AtLineEnds);
            const int count = int(entry.bytes.count('\n'));
            for (int k = 0; k < count; ++k)
                times << lines.value(k).value_or(times.isEmpty() ? entry.time_ms : times.last());
            return true;
        });
        return times;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // View, Plot and Ctrl+Shift+P show and hide the dock; its close button unchecks the entry.
    void opens_from_the_view_menu_and_its_key()
    {
        QAction *entry = plot_entry();
        QVERIFY(entry);
        QCOMPARE(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
        QVERIFY(!window->findChild<QDockWidget *>(QStringLiteral("plot_dock")));
        Plot plot = open_plot();
        QVERIFY(plot.canvas);
        QVERIFY(plot.dock->isVisible());
        QCOMPARE(plot.dock->windowTitle(), text(messages::DOCK_PLOT));
        QVERIFY(entry->isChecked());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!plot.dock->isVisible());
        QVERIFY(!entry->isChecked());
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(plot.dock->isVisible());
        QVERIFY(entry->isChecked());
        plot.dock->close();
        QTRY_VERIFY(!entry->isChecked());
        // The window makes room for the dock beside the panels.
        entry->trigger();
        QTRY_VERIFY(window->width()
                    >= tandrel::Window::MIN_WIDTH + plot.dock->minimumSizeHint().width() / 2);
    }

    // Every number of each line, named by the word before it: drawn at the line's time, listed
    // with its last, smallest and largest value; the view fits what came.
    void plots_what_the_device_sends()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1.5 H=40\nT=2.5 H=41\n");
        device->send("T=-3 H=42.5\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 3);
        QVERIFY(same(plot.values(QStringLiteral("T")), {1.5, 2.5, -3}));
        QVERIFY(same(plot.values(QStringLiteral("H")), {40, 41, 42.5}));
        QTRY_COMPARE(plot.row(QStringLiteral("T")), QStringLiteral("T -3 -3 2.5"));
        QCOMPARE(plot.row(QStringLiteral("H")), QStringLiteral("H 42.5 40 42.5"));
        QCOMPARE(plot.status->text(), text(messages::PLOT_HOLDS).arg(3).arg(2));
        // At each line's own time, in seconds since the epoch.
        const QVector<qint64> times = line_times_received();
        QCOMPARE(times.size(), 3);
        const QVector<double> keys = plot.keys(QStringLiteral("T"));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(std::llround(keys[k] * 1000), times[k]);
        const QCPRange x = plot.canvas->xAxis->range();
        const QCPRange y = plot.canvas->yAxis->range();
        QVERIFY2(x.lower <= keys.first() && x.upper >= keys.last(),
                 qPrintable(shown({x.lower, x.upper})));
        QVERIFY2(y.lower <= -3 && y.upper >= 42.5 && y.upper < 60,
                 qPrintable(shown({y.lower, y.upper})));
    }

    // A device that streams lines without a pause: every line is drawn, in order, none lost
    // or garbled.
    void a_streaming_device_loses_no_line()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        constexpr int LINES = 400;
        linedevice::LineDevice sensor(
            LINES, std::chrono::milliseconds(2),
            [](int k) {
                return QByteArray("T=%1 H=%2\n")
                    .replace("%1", QByteArray::number(k))
                    .replace("%2", QByteArray::number(-k * 0.5));
            },
            [&device](const QByteArray &line) { device->send(line); });
        QTRY_COMPARE_WITH_TIMEOUT(plot.points(QStringLiteral("H")), LINES, 15000);
        sensor.join();
        QVector<double> expected_t, expected_h;
        for (int k = 0; k < LINES; ++k) {
            expected_t << k;
            expected_h << -k * 0.5;
        }
        QVERIFY(same(plot.values(QStringLiteral("T")), expected_t));
        QVERIFY(same(plot.values(QStringLiteral("H")), expected_h));
        QCOMPARE(plot.canvas->graphCount(), 2);
    }

    // Pause holds the picture while lines go on coming; they are kept, and shown once the
    // pause ends.
    void pause_holds_the_picture()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1\nT=2\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 2);
        QTRY_COMPARE(plot.row(QStringLiteral("T")), QStringLiteral("T 2 1 2"));
        QPushButton *pause = plot.button(messages::PLOT_PAUSE);
        QVERIFY(pause);
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(pause->isChecked());
        const QCPRange x = plot.canvas->xAxis->range();
        const QCPRange y = plot.canvas->yAxis->range();
        QTest::qWait(50); // the lines come later than the pause
        device->send("T=30\nT=40\nT=50\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 5);
        QTRY_VERIFY2(plot.status->text().contains(text(messages::PLOT_PAUSED).arg(3)),
                     qPrintable(plot.status->text()));
        QTest::qWait(3 * 40); // frames that would have drawn
        QCOMPARE(plot.canvas->xAxis->range(), x);
        QCOMPARE(plot.canvas->yAxis->range(), y);
        QCOMPARE(plot.row(QStringLiteral("T")), QStringLiteral("T 2 1 2"));
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(!pause->isChecked());
        QTRY_COMPARE(plot.row(QStringLiteral("T")), QStringLiteral("T 50 1 50"));
        QVERIFY(plot.canvas->yAxis->range().upper >= 50);
        QVERIFY(plot.canvas->xAxis->range().upper >= plot.keys(QStringLiteral("T")).last());
        QVERIFY(!plot.status->text().contains(QStringLiteral("paused")));
    }

    // A series' box (Space on its row) hides and shows its graph; the view fits what shows.
    // Enter on a row asks for its colour.
    void series_boxes_and_colours()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1 H=100\nT=2 H=105\n");
        QTRY_COMPARE(plot.series->topLevelItemCount(), 2);
        QTRY_VERIFY(plot.canvas->yAxis->range().upper >= 105);
        QTreeWidgetItem *h = plot.item(QStringLiteral("H"));
        QVERIFY(h);
        plot.series->setFocus();
        plot.series->setCurrentItem(h);
        QTest::keyClick(plot.series, Qt::Key_Space);
        QCOMPARE(h->checkState(0), Qt::Unchecked);
        QVERIFY(!plot.graph(QStringLiteral("H"))->visible());
        QTRY_VERIFY2(plot.canvas->yAxis->range().upper < 10,
                     qPrintable(shown({plot.canvas->yAxis->range().upper})));
        QTest::keyClick(plot.series, Qt::Key_Space);
        QCOMPARE(h->checkState(0), Qt::Checked);
        QVERIFY(plot.graph(QStringLiteral("H"))->visible());
        QTRY_VERIFY(plot.canvas->yAxis->range().upper >= 105);
        // Its colour, picked in the dialog.
        DialogAnswer answer(QString(), QColor(0x00, 0xaa, 0x44));
        QTest::keyClick(plot.series, Qt::Key_Return);
        QTRY_COMPARE(answer.titles.size(), 1);
        QCOMPARE(answer.titles.first(), text(messages::PLOT_COLOUR_TITLE).arg(QStringLiteral("H")));
        QTRY_COMPARE(plot.graph(QStringLiteral("H"))->pen().color(), QColor(0x00, 0xaa, 0x44));
        const QImage swatch = h->icon(0).pixmap(12, 12).toImage();
        QCOMPARE(QColor(swatch.pixel(6, 6)), QColor(0x00, 0xaa, 0x44));
    }

    // A pattern that does not compile, or has no group, is refused with a word under the
    // field and the plot goes on as it was; one that serves plots its groups.
    void the_pattern_field()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        const auto enter = [&plot](const QString &pattern) {
            plot.pattern->setFocus();
            plot.pattern->selectAll();
            QTest::keyClick(plot.pattern, Qt::Key_Backspace);
            QTest::keyClicks(plot.pattern, pattern);
            QTest::keyClick(plot.pattern, Qt::Key_Return);
        };
        enter(QStringLiteral("T=(\\d+"));
        QVERIFY(plot.problem->isVisible());
        QCOMPARE(plot.problem->text(),
                 text(messages::VALUES_PATTERN_INVALID)
                     .arg(7)
                     .arg(QStringLiteral("missing closing parenthesis")));
        device->send("T=1 H=2\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 1);
        enter(QStringLiteral("T=\\d+"));
        QCOMPARE(plot.problem->text(), text(messages::VALUES_PATTERN_NO_GROUP));
        QVERIFY(plot.problem->isVisible());
        const QString groups = QStringLiteral("T=(\\d+) H=(?<hum>\\d+)");
        enter(groups);
        QVERIFY(!plot.problem->isVisible());
        QCOMPARE(plot.message->text(), text(messages::PLOT_PATTERN_APPLIED).arg(groups));
        device->send("T=7 H=8\nT=9\n");
        QTRY_COMPARE(plot.points(QStringLiteral("hum")), 1);
        QVERIFY(same(plot.values(QStringLiteral("1")), {7}));
        QVERIFY(same(plot.values(QStringLiteral("hum")), {8}));
        QVERIFY(same(plot.values(QStringLiteral("T")), {1}));
        QTRY_VERIFY2(plot.status->text().contains(text(messages::PLOT_WITHOUT_VALUES).arg(1)),
                     qPrintable(plot.status->text()));
        // Empty again: every number.
        enter(QString());
        QCOMPARE(plot.message->text(), text(messages::PLOT_PATTERN_CLEARED));
        device->send("T=3\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 2);
    }

    // The x axis as the sample number, and one series against another; back to time.
    void sample_and_xy_axes()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1 H=10\nT=2 H=20\nH=25\nT=3 H=30\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 4);
        const QVector<double> times = plot.keys(QStringLiteral("T"));
        plot.x_axis->setCurrentIndex(plot.x_axis->findText(QStringLiteral("Sample")));
        QVERIFY(same(plot.keys(QStringLiteral("T")), {1, 2, 4}));
        QVERIFY(same(plot.keys(QStringLiteral("H")), {1, 2, 3, 4}));
        QTRY_COMPARE(plot.canvas->xAxis->range(), QCPRange(1, 4));
        QVERIFY(!plot.xy_x->isVisible());
        plot.x_axis->setCurrentIndex(plot.x_axis->findText(QStringLiteral("XY")));
        QVERIFY(plot.xy_x->isVisible() && plot.xy_y->isVisible());
        QCOMPARE(plot.xy_x->currentText(), QStringLiteral("T"));
        QCOMPARE(plot.xy_y->currentText(), QStringLiteral("H"));
        QCPCurve *curve = plot.xy_curve();
        QVERIFY(curve && curve->visible());
        QVERIFY(!plot.graph(QStringLiteral("T"))->visible());
        QStringList pairs;
        for (auto point = curve->data()->constBegin(); point != curve->data()->constEnd(); ++point)
            pairs << QStringLiteral("%1,%2").arg(point->key).arg(point->value);
        QCOMPARE(pairs, (QStringList{"1,10", "2,20", "3,30"}));
        QCOMPARE(plot.canvas->xAxis->range(), QCPRange(1, 3));
        QVERIFY(plot.canvas->yAxis->range().lower <= 10 && plot.canvas->yAxis->range().upper >= 30);
        // The other way round.
        plot.xy_x->setCurrentIndex(1);
        plot.xy_y->setCurrentIndex(0);
        QTRY_COMPARE(plot.canvas->xAxis->range(), QCPRange(10, 30));
        plot.x_axis->setCurrentIndex(plot.x_axis->findText(QStringLiteral("Time")));
        QVERIFY(same(plot.keys(QStringLiteral("T")), times));
        QVERIFY(!curve->visible());
        QVERIFY(plot.graph(QStringLiteral("T"))->visible());
    }

    // A window of time: only the newest seconds are in view; All shows everything again.
    void a_window_of_time()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 1);
        QTest::qWait(1100);
        device->send("T=2\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 2);
        const QVector<double> keys = plot.keys(QStringLiteral("T"));
        QTRY_COMPARE(plot.canvas->xAxis->range(), QCPRange(keys[0], keys[1]));
        plot.window->setCurrentIndex(plot.window->findText(QStringLiteral("10 s")));
        QCOMPARE(plot.canvas->xAxis->range(), QCPRange(keys[1] - 10, keys[1]));
        plot.window->setCurrentIndex(plot.window->findText(QStringLiteral("All")));
        QCOMPARE(plot.canvas->xAxis->range(), QCPRange(keys[0], keys[1]));
    }

    // The keys zoom and move the view and turn autoscale off; Home (or Autoscale) fits it
    // again. The wheel zooms too. The cursor reads the values under it.
    void zoom_pan_and_cursor()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1 H=10\nT=2 H=20\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 2);
        QPushButton *autoscale = plot.button(messages::PLOT_AUTOSCALE);
        QVERIFY(autoscale && autoscale->isChecked());
        const QCPRange fitted = plot.canvas->xAxis->range();
        plot.canvas->setFocus();
        QTest::keyClick(plot.canvas, Qt::Key_Plus);
        QVERIFY(!autoscale->isChecked());
        QVERIFY(std::abs(plot.canvas->xAxis->range().size() - fitted.size() * 0.8) < 1e-6);
        QTest::keyClick(plot.canvas, Qt::Key_Right);
        QVERIFY(plot.canvas->xAxis->range().center() > fitted.center());
        // Lines that come now do not move the view.
        const QCPRange zoomed = plot.canvas->xAxis->range();
        device->send("T=3 H=30\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 3);
        QTest::qWait(3 * 40);
        QCOMPARE(plot.canvas->xAxis->range(), zoomed);
        QTest::keyClick(plot.canvas, Qt::Key_Home);
        QVERIFY(autoscale->isChecked());
        const QVector<double> keys = plot.keys(QStringLiteral("H"));
        QCOMPARE(plot.canvas->xAxis->range(), QCPRange(keys.first(), keys.last()));
        // The wheel.
        const QPoint middle = plot.canvas->axisRect()->rect().center();
        QWheelEvent wheel(middle, plot.canvas->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot.canvas, &wheel);
        QVERIFY(!autoscale->isChecked());
        QVERIFY(plot.canvas->xAxis->range().size() < keys.last() - keys.first());
        QTest::mouseClick(autoscale, Qt::LeftButton);
        QCOMPARE(plot.canvas->xAxis->range(), QCPRange(keys.first(), keys.last()));
        // The cursor over the newest line reads its values.
        const int x = plot.canvas->xAxis->coordToPixel(keys.last()) - 1;
        QMouseEvent move(QEvent::MouseMove, QPoint(x, middle.y()), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(plot.canvas, &move);
        QVERIFY2(plot.readout->text().endsWith(QStringLiteral("   T 2   H 20")),
                 qPrintable(plot.readout->text()));
    }

    // Export CSV and Export PNG, through their dialogs: every line kept, at its time as the
    // capture writes it, each series in its column; the picture as it shows.
    void exports_csv_and_png()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        // Apart, so that the lines are drawn across the picture.
        for (const char *line : {"T=1.5 H=40\n", "H=41\n", "T=2.25\n", "T=nan H=7e-3\n"}) {
            device->send(line);
            QTest::qWait(250);
        }
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 3);
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 3);
        const QString csv_path = scratch_path(QStringLiteral("values.csv"));
        {
            DialogAnswer answer(csv_path);
            QTest::mouseClick(plot.button(messages::PLOT_EXPORT_CSV), Qt::LeftButton);
            QCOMPARE(answer.titles, QStringList{text(messages::PLOT_CSV_TITLE)});
        }
        QTRY_COMPARE(plot.message->text(),
                     text(messages::PLOT_EXPORTED).arg(QDir::toNativeSeparators(csv_path)));
        QFile csv(csv_path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QVector<qint64> times = line_times_received();
        QCOMPARE(times.size(), 4);
        const auto at = [&times](int k) {
            return QString::fromLatin1(tandrel::capture_time(times[k]));
        };
        QCOMPARE(QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n')),
                 (QStringList{"time,T,H", at(0) + ",1.5,40", at(1) + ",,41", at(2) + ",2.25,",
                              at(3) + ",nan,0.007", ""}));

        const QString png_path = scratch_path(QStringLiteral("plot.png"));
        {
            DialogAnswer answer(png_path);
            QTest::mouseClick(plot.button(messages::PLOT_EXPORT_PNG), Qt::LeftButton);
            QCOMPARE(answer.titles, QStringList{text(messages::PLOT_PNG_TITLE)});
        }
        QImage picture(png_path);
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), plot.canvas->size());
        // The series are in it, in their colours (smoothed at their edges).
        const QColor t_colour = plot.graph(QStringLiteral("T"))->pen().color();
        int near = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel(picture.pixel(x, y));
                near += std::abs(pixel.red() - t_colour.red())
                        + std::abs(pixel.green() - t_colour.green())
                        + std::abs(pixel.blue() - t_colour.blue())
                    < 60;
            }
        }
        QVERIFY2(near >= 20, qPrintable(QString::number(near)));
        // A file that cannot be written is said, and nothing claims it was.
        ModalCloser boxes;
        const QString nowhere = scratch_path(QStringLiteral("no/such/folder/plot.png"));
        {
            DialogAnswer answer(nowhere);
            QTest::mouseClick(plot.button(messages::PLOT_EXPORT_PNG), Qt::LeftButton);
        }
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(
            boxes.texts.first().startsWith(text(messages::PLOT_EXPORT_FAILED)
                                               .arg(QDir::toNativeSeparators(nowhere), QString())),
            qPrintable(boxes.texts.first()));
    }

    // Lines without numbers, nan, inf, 1e308, a hundred series: each told in words under the
    // plot, the rest drawn; the window stays with the device.
    void bad_input_is_told()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        QByteArray hundred;
        for (int k = 1; k <= 100; ++k)
            hundred += QByteArray::number(k) + ' ';
        device->send("no numbers here\nT=nan H=inf\nT=1e308 H=-5\n" + hundred + "\nT=5 H=6\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 3);
        QVERIFY(same(plot.values(QStringLiteral("T")), {std::nan(""), std::nan(""), 5}));
        QVERIFY(same(plot.values(QStringLiteral("H")), {std::nan(""), -5, 6}));
        QCOMPARE(plot.canvas->graphCount(), 16);
        QVERIFY(same(plot.values(QStringLiteral("14")), {14}));
        QVERIFY(!plot.graph(QStringLiteral("15")));
        QTRY_COMPARE(plot.status->text(),
                     QStringList({text(messages::PLOT_HOLDS).arg(4).arg(16),
                                  text(messages::PLOT_WITHOUT_VALUES).arg(1),
                                  text(messages::PLOT_NOT_DRAWN).arg(3),
                                  text(messages::PLOT_SERIES_LEFT_OUT).arg(16).arg(86)})
                         .join(QStringLiteral("; ")));
        QCOMPARE(plot.row(QStringLiteral("T")), QStringLiteral("T 5 5 5"));
        const QCPRange y = plot.canvas->yAxis->range();
        // The series plotted, not those left out: the 16th is "14".
        QVERIFY2(y.lower <= -5 && y.upper >= 14 && y.upper < 20,
                 qPrintable(shown({y.lower, y.upper})));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
    }

    // Closed, the dock takes nothing: what the device sends meanwhile is not in the plot;
    // shown again, it goes on.
    void a_closed_dock_takes_nothing()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 1);
        plot_entry()->trigger();
        QVERIFY(!plot.dock->isVisible());
        const quint64 before = window->session().counters().received;
        device->send("T=2\n");
        QTRY_COMPARE(window->session().counters().received, before + 4);
        QTRY_VERIFY(pane_text().contains(QStringLiteral("T=2")));
        plot_entry()->trigger();
        QVERIFY(plot.dock->isVisible());
        device->send("T=3\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 2);
        QVERIFY(same(plot.values(QStringLiteral("T")), {1, 3}));
    }

    // Clear forgets the series and the counts; new lines start afresh.
    void clear_starts_afresh()
    {
        Plot plot;
        auto device = plotting_device(plot);
        QVERIFY(device);
        device->send("T=1\nnothing\n");
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 1);
        QTest::mouseClick(plot.button(messages::PLOT_CLEAR), Qt::LeftButton);
        QCOMPARE(plot.canvas->graphCount(), 0);
        QCOMPARE(plot.series->topLevelItemCount(), 0);
        QCOMPARE(plot.status->text(), text(messages::PLOT_HOLDS).arg(0).arg(0));
        device->send("H=2\n");
        QTRY_COMPARE(plot.points(QStringLiteral("H")), 1);
        QVERIFY(!plot.graph(QStringLiteral("T")));
    }

    // Over UDP each datagram is a line, with or without its line end.
    void datagrams_are_lines()
    {
        Plot plot = open_plot();
        QVERIFY(plot.canvas);
        auto peer = loopback::bound_udp();
        set_up(UdpClient, Lf, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(peer->local_name().port));
        QVERIFY(connect_window());
        QVERIFY(send(QStringLiteral("hello")));
        peer->set_timeout(2.0);
        const auto [hello, from] = peer->recvfrom(1024);
        QCOMPARE(hello, QByteArray("hello\n"));
        peer->sendto("T=1", from);
        peer->sendto("T=2 H=3", from);
        peer->sendto("T=4\n", from);
        QTRY_COMPARE(plot.points(QStringLiteral("T")), 3);
        QVERIFY(same(plot.values(QStringLiteral("T")), {1, 2, 4}));
        QVERIFY(same(plot.values(QStringLiteral("H")), {3}));
    }

    // A device on a serial port plots as over the network.
    void a_serial_device()
    {
        Plot plot = open_plot();
        QVERIFY(plot.canvas);
        ptypair::PtyPair pair;
        window->serial_action->trigger();
        auto *dialog = window->findChild<tandrel::SerialPortDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        dialog->port->setEditText(pair.port());
        dialog->connect_button->click();
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        ptypair::DeviceEnd device(pair.device());
        QVERIFY(device.write("V=3.30 I=0.12\r\nV=3.31 I=0.13\r\n"));
        QTRY_COMPARE(plot.points(QStringLiteral("I")), 2);
        QVERIFY(same(plot.values(QStringLiteral("V")), {3.30, 3.31}));
        QVERIFY(same(plot.values(QStringLiteral("I")), {0.12, 0.13}));
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));
    }
};

QTEST_MAIN(TestPlotDock)
#include "tst_plotdock.moc"
