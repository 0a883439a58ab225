#pragma once

#include "session/valueextractor.h"
#include "tandrel/plot/plotstore.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tandrel {

class FlowThread;
class PlotCanvas;
class SeriesList;
class Session;

// The Plot dock: the numbers found in each line the device sends (ValueExtractor), kept by
// series (PlotStore) and drawn live (PlotCanvas), with the list of series, the pattern that
// picks the values, and exports of what is kept (CSV) and of the picture (PNG). It takes
// what the session received through transcript_appended, and only while the dock is open:
// closed, nothing of it runs. Drawing follows the data at most every FRAME_MS, or twice as
// long as the last frame took, so that a flood leaves the window its time.
class PlotDock final : public QDockWidget {
    Q_OBJECT

public:
    static constexpr int FRAME_MS = 40;

    PlotDock(Session &session, QWidget *parent = nullptr);
    // Waits for an export still being written.
    ~PlotDock() override;

    PlotDock(const PlotDock &) = delete;
    PlotDock &operator=(const PlotDock &) = delete;

    // Writes what is kept to path as CSV, off the GUI thread; the dock says how it went.
    void export_csv_to(const QString &path);
    // Writes the picture as it is to path as PNG.
    bool export_png_to(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *build_controls();
    QWidget *build_pattern_row();
    QWidget *build_buttons();
    void connect_controls();
    void start();
    void stop();
    void take(const TranscriptEntries &entries);
    void add(const ValueLines &lines);
    void tick();
    void draw();
    void choose_x_axis(int index);
    void choose_window(int index);
    void choose_xy();
    void follow_series();
    void apply_pattern();
    void pause(bool on);
    void ask_colour(int series);
    // A file to export to, asked for with a dated name proposed; empty when none was chosen.
    QString ask_path(const char *title, const char *suffix, const char *filter);
    void ask_csv();
    void ask_png();
    void csv_written(const QString &path, const QString &error);
    void clear_plot();
    void show_status();
    void say(const QString &text);

    Session &session_;
    ValueExtractor extractor_;
    PlotStore store_;
    QMetaObject::Connection feed_;
    bool running_ = false;
    bool dirty_ = false;
    qint64 lines_at_pause_ = 0;
    QTimer frame_timer_;
    QTimer message_timer_;
    QElapsedTimer since_draw_;
    qint64 last_draw_ms_ = 0;
    std::unique_ptr<FlowThread> csv_thread_;

    QPushButton *pause_button_ = nullptr;
    QPushButton *autoscale_button_ = nullptr;
    QComboBox *x_axis_box_ = nullptr;
    QComboBox *x_series_box_ = nullptr;
    QComboBox *y_series_box_ = nullptr;
    QComboBox *window_box_ = nullptr;
    PlotCanvas *canvas_ = nullptr;
    QLabel *readout_label_ = nullptr;
    QLineEdit *pattern_edit_ = nullptr;
    QLabel *pattern_problem_ = nullptr;
    SeriesList *series_list_ = nullptr;
    QPushButton *csv_button_ = nullptr;
    QPushButton *png_button_ = nullptr;
    QPushButton *clear_button_ = nullptr;
    QLabel *status_label_ = nullptr;
    QLabel *message_label_ = nullptr;
};

} // namespace tandrel
