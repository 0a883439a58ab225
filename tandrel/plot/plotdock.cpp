/*
 * Shows the numbers found in a session's lines as a live plot, with controls to shape, export and
 * clear it. Lines flow one way: the session's signal feeds extractor_, the value lines it gives go
 * into store_, and dirty_ marks that the picture is behind. A timer then decides when to draw, so
 * arrival and drawing each keep their own pace. Series are known by their index in store_, which
 * canvas_, series_list_ and the XY boxes share, so these are emptied together. A pause freezes the
 * picture but not the taking.
 */
#include "tandrel/plot/plotdock.h"

#include "session/flowthread.h"
#include "session/messages.h"
#include "session/session.h"
#include "tandrel/plot/plotcanvas.h"
#include "tandrel/plot/serieslist.h"
#include "tandrel/widgethelpers.h"
#include "tandrel/windowmenus.h"

#include "tessary/error.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tandrel {

namespace {

using messages::text;

// Both take and take_paused get their time from here, so the wait for a line's end is measured on
// one clock.
qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// A line the device left without its end is taken as a line of its own after this long: the
// rest of a burst handed over in parts comes well within it, so no line is cut in two.
constexpr qint64 LINE_WAIT_MS = 500;

QComboBox *combo(const char *name, const QStringList &items, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

// A label for a field: its text, and the field it gives the focus to.
QLabel *label_for(const char *caption, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(text(caption), parent);
    label->setBuddy(field);
    return label;
}

} // namespace

// Builds the column from top to bottom, then connects it. The frame timer gets its interval here
// but runs only from start(), so a dock not yet shown does no work.
PlotDock::PlotDock(Session &session, QWidget *parent)
    : QDockWidget(text(messages::DOCK_PLOT), parent),
      session_(session)
{
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->addWidget(build_controls());
    canvas_ = new PlotCanvas(body);
    canvas_->setMinimumSize(320, 150);
    column->addWidget(canvas_, 1);
    readout_label_ = new QLabel(body);
    readout_label_->setObjectName(QStringLiteral("plot_readout"));
    // A line's room whether or not the cursor reads: the dock keeps its size.
    readout_label_->setMinimumHeight(readout_label_->fontMetrics().height());
    column->addWidget(readout_label_);
    column->addWidget(build_pattern_row());
    pattern_problem_ = new QLabel(body);
    pattern_problem_->setObjectName(QStringLiteral("plot_pattern_problem"));
    pattern_problem_->setWordWrap(true);
    pattern_problem_->setStyleSheet(QStringLiteral("color: #b00020"));
    pattern_problem_->hide();
    column->addWidget(pattern_problem_);
    series_list_ = new SeriesList(body);
    series_list_->setToolTip(text(messages::PLOT_SERIES_TIP));
    // Four rows at least; more scroll. The plot takes the height there is.
    series_list_->setMinimumHeight(6 * series_list_->fontMetrics().height());
    series_list_->setMaximumHeight(8 * series_list_->fontMetrics().height());
    column->addWidget(series_list_);
    column->addWidget(build_buttons());
    status_label_ = new QLabel(body);
    status_label_->setObjectName(QStringLiteral("plot_status"));
    status_label_->setWordWrap(true);
    column->addWidget(status_label_);
    message_label_ = new QLabel(body);
    message_label_->setObjectName(QStringLiteral("plot_message"));
    message_label_->setWordWrap(true);
    message_label_->hide();
    column->addWidget(message_label_);
    setWidget(body);
    // Connected only now: the slots use canvas_, series_list_ and the labels, which must exist by
    // then. The changes made while building, such as filling the boxes and checking autoscale,
    // reach no slot this way.
    connect_controls();
    frame_timer_.setInterval(FRAME_MS);
    connect(&frame_timer_, &QTimer::timeout, this, guarded([this] { tick(); }));
    message_timer_.setSingleShot(true);
    message_timer_.setInterval(messages::STATUS_MESSAGE_MS);
    connect(&message_timer_, &QTimer::timeout, message_label_, [this] {
        message_label_->clear();
        message_label_->hide();
    });
    show_status();
}

// Ends the feed and the timer while the members they use are still there.
PlotDock::~PlotDock() { stop(); }

// Runs before canvas_ is made, so nothing in here may touch the canvas.
QWidget *PlotDock::build_controls()
{
    auto *controls = new QWidget(this);
    auto *rows = new QVBoxLayout(controls);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *first = new QHBoxLayout;
    pause_button_ = add_button(first, messages::PLOT_PAUSE, controls);
    pause_button_->setCheckable(true);
    autoscale_button_ = add_button(first, messages::PLOT_AUTOSCALE, controls);
    autoscale_button_->setCheckable(true);
    autoscale_button_->setChecked(true);
    window_box_ = combo("plot_window", messages::to_list(messages::PLOT_WINDOWS), controls);
    first->addWidget(label_for(messages::PLOT_WINDOW, window_box_, controls));
    first->addWidget(window_box_);
    first->addStretch();
    rows->addLayout(first);
    auto *second = new QHBoxLayout;
    x_axis_box_ = combo("plot_x_axis", messages::to_list(messages::PLOT_X_AXES), controls);
    second->addWidget(label_for(messages::PLOT_X, x_axis_box_, controls));
    second->addWidget(x_axis_box_);
    x_series_box_ = combo("plot_xy_x", {}, controls);
    x_series_box_->setToolTip(text(messages::PLOT_XY_X_TIP));
    y_series_box_ = combo("plot_xy_y", {}, controls);
    y_series_box_->setToolTip(text(messages::PLOT_XY_Y_TIP));
    // The two series boxes start hidden and empty: choose_x_axis shows them for XY, and
    // follow_series fills them as series turn up. They widen with the names they get.
    for (QComboBox *box : {x_series_box_, y_series_box_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->hide();
        second->addWidget(box);
    }
    second->addStretch();
    rows->addLayout(second);
    return controls;
}

QWidget *PlotDock::build_pattern_row()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    pattern_edit_ = new QLineEdit(row);
    pattern_edit_->setObjectName(QStringLiteral("plot_pattern"));
    pattern_edit_->setPlaceholderText(text(messages::PLOT_PATTERN_HINT));
    pattern_edit_->setToolTip(text(messages::PLOT_PATTERN_HINT));
    pattern_edit_->setClearButtonEnabled(true);
    layout->addWidget(label_for(messages::PLOT_PATTERN, pattern_edit_, row));
    layout->addWidget(pattern_edit_, 1);
    return row;
}

QWidget *PlotDock::build_buttons()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    csv_button_ = add_button(layout, messages::PLOT_EXPORT_CSV, row);
    png_button_ = add_button(layout, messages::PLOT_EXPORT_PNG, row);
    clear_button_ = add_button(layout, messages::PLOT_CLEAR, row);
    layout->addStretch();
    return row;
}

// Slots that draw go through draw(), which leaves the picture alone during a pause. Switching
// autoscale off draws nothing, since the view stays where it is.
void PlotDock::connect_controls()
{
    connect(pause_button_, &QPushButton::toggled, this, [this](bool on) { pause(on); });
    connect(autoscale_button_, &QPushButton::toggled, this, [this](bool on) {
        canvas_->set_autoscale(on);
        if (on)
            draw();
    });
    connect(canvas_, &PlotCanvas::autoscale_changed, this, [this](bool on) {
        // The canvas has already changed its autoscale by itself here. Without the blocker the
        // button's toggled would set it on the canvas once more and draw a second time.
        const QSignalBlocker quiet(autoscale_button_);
        autoscale_button_->setChecked(on);
        if (on)
            draw();
    });
    connect(canvas_, &PlotCanvas::readout_changed, readout_label_, &QLabel::setText);
    connect(window_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            guarded([this] { choose_window(window_box_->currentIndex()); }));
    connect(x_axis_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            guarded([this] { choose_x_axis(x_axis_box_->currentIndex()); }));
    for (QComboBox *box : {x_series_box_, y_series_box_})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                guarded([this] { choose_xy(); }));
    connect(pattern_edit_, &QLineEdit::returnPressed, this, guarded([this] { apply_pattern(); }));
    connect(series_list_, &SeriesList::shown_changed, this, [this](int series, bool shown) {
        canvas_->set_shown(series, shown);
        draw();
    });
    // The slot needs the series from the signal, so it calls run_guarded itself, where the slots
    // without arguments are wrapped by guarded.
    connect(series_list_, &SeriesList::colour_asked, this,
            [this](int series) { tessary::run_guarded([this, series] { ask_colour(series); }); });
    connect(csv_button_, &QPushButton::clicked, this, guarded([this] { ask_csv(); }));
    connect(png_button_, &QPushButton::clicked, this, guarded([this] { ask_png(); }));
    connect(clear_button_, &QPushButton::clicked, this, guarded([this] { clear_plot(); }));
}

// Only an open dock takes what the device sends: one hidden by the operator does nothing. A
// dock out of sight behind another in a tab goes on taking, and draws when it is seen again.
void PlotDock::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    start();
    draw();
}

// isHidden() is true only for a widget hidden explicitly. When the window around the dock goes out
// of sight the event comes too, but the feed goes on.
void PlotDock::hideEvent(QHideEvent *event)
{
    QDockWidget::hideEvent(event);
    if (isHidden())
        stop();
}

// A show event can come while the dock is already running, so a second call does nothing; a second
// connection would store each line twice. Lines received while the dock was closed are not fetched
// afterwards.
void PlotDock::start()
{
    if (running_)
        return;
    running_ = true;
    feed_ = connect(&session_, &Session::transcript_appended, this,
                    [this](const TranscriptEntries &entries) {
                        tessary::run_guarded([this, &entries] { take(entries); });
                    });
    frame_timer_.start();
}

// Called on hiding and again from the destructor, hence the check. Nothing is drawn here: the last
// line only sets dirty_, and showEvent draws it if the dock is opened again.
void PlotDock::stop()
{
    if (!running_)
        return;
    running_ = false;
    disconnect(feed_);
    frame_timer_.stop();
    // A line still waiting for its end will get none from here.
    add(extractor_.finish());
}

void PlotDock::take(const TranscriptEntries &entries) { add(extractor_.take(entries, now_ms())); }

// The one way into store_, for lines from the feed, from the wait running out and from stop(). An
// empty batch leaves dirty_ alone, so an idle dock does not redraw.
void PlotDock::add(const ValueLines &lines)
{
    if (lines.isEmpty())
        return;
    store_.add(lines);
    dirty_ = true;
}

// Runs every FRAME_MS while the dock is open. The waiting line is looked at first, before the
// visibility check, so that it is taken on time even when the dock is behind another tab.
void PlotDock::tick()
{
    add(extractor_.take_paused(now_ms(), LINE_WAIT_MS));
    // dirty_ stays set while the dock is out of sight, so nothing is lost by returning: the first
    // draw afterwards shows what has gathered.
    if (!dirty_ || !isVisible())
        return;
    if (pause_button_->isChecked()) {
        show_status(); // the lines since the pause
        return;
    }
    // The wait counts from the end of the last draw. If that took 10 ms, the 40 ms of FRAME_MS
    // hold; if it took 30 ms, the next draw waits at least 60 ms, so drawing takes at most about a
    // third of the time. Before the first draw the timer is invalid and nothing is held back.
    if (since_draw_.isValid()
        && since_draw_.elapsed() < std::max<qint64>(FRAME_MS, 2 * last_draw_ms_))
        return;
    draw();
}

// Draws at once, without the pacing of tick(), for a change the operator made or a dock just
// shown. In a pause it returns with dirty_ still set, so tick() goes on updating the count of
// lines.
void PlotDock::draw()
{
    if (pause_button_->isChecked()) {
        show_status();
        return;
    }
    QElapsedTimer took;
    took.start();
    // Before the canvas draws, so that a series seen for the first time already has its graph.
    follow_series();
    canvas_->draw(store_);
    series_list_->show_store(store_);
    dirty_ = false;
    show_status();
    // The whole round is timed, the list and the status included, since all of it holds up the
    // window.
    last_draw_ms_ = took.elapsed();
    since_draw_.start();
}

// New series get a graph, a row and a place in the XY choices.
void PlotDock::follow_series()
{
    // Done before the early return below, which only looks at whether the XY boxes are complete.
    canvas_->follow(store_);
    const std::vector<PlotSeries> &series = store_.series();
    // Comparing counts is enough: store_ only appends series until it is cleared, and clear_plot
    // empties the boxes too. With 3 names in a box and 5 series, the loop adds numbers 3 and 4,
    // and a box index stays equal to the series index.
    if (x_series_box_->count() == int(series.size()))
        return;
    for (QComboBox *box : {x_series_box_, y_series_box_}) {
        // The first item added to an empty box makes it current and signals that. Unblocked,
        // choose_xy would switch autoscale on and call draw() from inside the draw() that is
        // running.
        const QSignalBlocker quiet(box);
        for (int s = box->count(); s < int(series.size()); ++s)
            box->addItem(series[size_t(s)].name);
    }
    // At first the first series against the second.
    if (y_series_box_->count() > 1 && y_series_box_->currentIndex() == 0
        && x_series_box_->currentIndex() == 0) {
        const QSignalBlocker quiet(y_series_box_);
        y_series_box_->setCurrentIndex(1);
    }
    // The blocked boxes told the canvas nothing, so it gets their choice here.
    canvas_->set_xy(x_series_box_->currentIndex(), y_series_box_->currentIndex());
}

void PlotDock::choose_x_axis(int index)
{
    // The index is taken as the enum value, so the items of PLOT_X_AXES must stand in the order of
    // PlotCanvas::XAxis.
    const auto axis = static_cast<PlotCanvas::XAxis>(index);
    // The graphs keep their keys in XY: the pairs are found by either.
    if (axis != PlotCanvas::XAxis::XY)
        store_.set_keys(axis == PlotCanvas::XAxis::Sample ? PlotKeys::Sample : PlotKeys::Time);
    x_series_box_->setVisible(axis == PlotCanvas::XAxis::XY);
    y_series_box_->setVisible(axis == PlotCanvas::XAxis::XY);
    canvas_->set_x_axis(axis);
    draw();
}

// PLOT_WINDOWS and PLOT_WINDOW_SECONDS go by the same index and must keep the same order. A box
// without a choice gives -1, which is taken as the first entry. Autoscale goes on so that the new
// span is seen even after the view was moved by hand.
void PlotDock::choose_window(int index)
{
    canvas_->set_window(messages::PLOT_WINDOW_SECONDS.at(size_t(std::max(0, index))));
    canvas_->set_autoscale(true);
    draw();
}

void PlotDock::choose_xy()
{
    canvas_->set_xy(x_series_box_->currentIndex(), y_series_box_->currentIndex());
    canvas_->set_autoscale(true);
    draw();
}

// Runs on Return, not while typing, so a half-written pattern is not tried. Values already in
// store_ are left as they are: series found by the earlier pattern stay until the plot is cleared.
void PlotDock::apply_pattern()
{
    const QString pattern = pattern_edit_->text();
    QString why;
    // On a refusal the reason stays under the field until a pattern is accepted, unlike the
    // messages of say(), which go away by themselves.
    if (!extractor_.set_pattern(pattern, &why)) {
        pattern_problem_->setText(why);
        pattern_problem_->show();
        return;
    }
    pattern_problem_->hide();
    pattern_problem_->clear();
    say(pattern.isEmpty() ? text(messages::PLOT_PATTERN_CLEARED)
                          : text(messages::PLOT_PATTERN_APPLIED).arg(pattern));
}

// The count is noted before draw(), so the status starts at no lines since the pause. When the
// pause ends, the same draw() brings the picture up to date with what came meanwhile.
void PlotDock::pause(bool on)
{
    if (on)
        lines_at_pause_ = store_.lines();
    draw();
}

void PlotDock::ask_colour(int series)
{
    const std::vector<PlotSeries> &all = store_.series();
    if (series < 0 || series >= int(all.size()))
        return;
    const QColor colour =
        QColorDialog::getColor(canvas_->colour(series), this,
                               text(messages::PLOT_COLOUR_TITLE).arg(all[size_t(series)].name));
    // The dialog gives an invalid colour when it is cancelled.
    if (!colour.isValid())
        return;
    // Canvas and list each hold the colour, so both must be told. The store knows nothing of it,
    // and the canvas is asked directly because draw() would leave a paused picture in the old
    // colour.
    canvas_->set_colour(series, colour);
    series_list_->set_colour(series, colour);
    canvas_->draw_later();
}

QString PlotDock::ask_path(const char *title, const char *suffix, const char *filter)
{
    return QFileDialog::getSaveFileName(
        this, text(title), proposed_file_name(QStringLiteral("plot"), QString::fromLatin1(suffix)),
        text(filter));
}

void PlotDock::ask_csv()
{
    const QString path = ask_path(messages::PLOT_CSV_TITLE, "csv", messages::PLOT_CSV_FILTER);
    if (!path.isEmpty())
        export_csv_to(path);
}

// Copies what is kept on the GUI thread and writes the copy on another, so lines can go on
// arriving during a long export. The outcome comes back to csv_written.
void PlotDock::export_csv_to(const QString &path)
{
    if (csv_thread_)
        return; // one at a time: the button waits for it
    auto snapshot = std::make_shared<PlotStore::Snapshot>(store_.snapshot());
    // Shared by the worker and the finished slot. The worker writes it before it ends and the slot
    // reads it only after, so it needs no lock.
    auto error = std::make_shared<QString>();
    csv_thread_ = std::make_unique<FlowThread>([snapshot, error, path] {
        QSaveFile file(path);
        // Each step runs only if the one before it succeeded. QSaveFile replaces the file at path
        // only in commit(), so a failed export leaves an older file there as it was.
        const bool written = file.open(QIODevice::WriteOnly)
            && PlotStore::write_csv(*snapshot,
                                    [&file](const QByteArray &bytes) {
                                        return file.write(bytes) == bytes.size();
                                    })
            && file.commit();
        if (!written)
            *error = file.errorString();
    });
    // The dock is the receiver, so the slot runs on the GUI thread, where it may touch the button
    // and the labels.
    connect(csv_thread_.get(), &QThread::finished, this, [this, path, error] {
        // Taken out of the member first, so that csv_thread_ is empty again before csv_written
        // enables the button. The thread object lives to the end of this slot, which still asks it
        // for its failure.
        const std::unique_ptr<FlowThread> done = std::move(csv_thread_);
        QString why = *error;
        // An exception in the worker skips the line that sets error; without this check the export
        // would be reported as written.
        if (const std::exception_ptr failure = done->failure()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                why = QString::fromUtf8(e.what());
            }
        }
        csv_written(path, why);
    });
    csv_button_->setEnabled(false);
    csv_thread_->start();
}

void PlotDock::csv_written(const QString &path, const QString &error)
{
    csv_button_->setEnabled(true);
    const QString shown = QDir::toNativeSeparators(path);
    // An empty error is the sign of success.
    if (error.isEmpty()) {
        say(text(messages::PLOT_EXPORTED).arg(shown));
        return;
    }
    QMessageBox::warning(this, text(messages::ALERT_TITLE),
                         text(messages::PLOT_EXPORT_FAILED).arg(shown, error));
}

void PlotDock::ask_png()
{
    const QString path = ask_path(messages::PLOT_PNG_TITLE, "png", messages::PLOT_PNG_FILTER);
    if (!path.isEmpty())
        export_png_to(path);
}

// Runs wholly on the GUI thread and takes the picture as the canvas holds it, so a paused plot is
// exported as it was paused.
bool PlotDock::export_png_to(const QString &path)
{
    const QPixmap picture = canvas_->toPixmap();
    QSaveFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    // As with the CSV, the target changes only in commit(), which is not reached when the picture
    // could not be saved.
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit()) {
        say(text(messages::PLOT_EXPORTED).arg(shown));
        return true;
    }
    QMessageBox::warning(this, text(messages::ALERT_TITLE),
                         text(messages::PLOT_EXPORT_FAILED).arg(shown, file.errorString()));
    return false;
}

// Store, canvas, list and boxes are emptied in one go, because they share the series indices: a
// leftover row or graph would belong to whichever series comes next with its number.
void PlotDock::clear_plot()
{
    // Its counts start again too; the pattern stays.
    ValueExtractor fresh;
    fresh.set_pattern(extractor_.pattern());
    // A line still waiting for its end goes with the old extractor, so it cannot turn up in the
    // cleared plot.
    extractor_ = std::move(fresh);
    store_.clear();
    canvas_->forget_series();
    series_list_->forget_series();
    for (QComboBox *box : {x_series_box_, y_series_box_}) {
        const QSignalBlocker quiet(box);
        box->clear();
    }
    // The store counts from the start again, so an older mark would make the lines since the pause
    // negative.
    lines_at_pause_ = 0;
    canvas_->set_autoscale(true);
    draw();
}

// The lines held and the number of series are shown always, the other parts only when they have
// something to tell.
void PlotDock::show_status()
{
    QStringList parts{text(messages::PLOT_HOLDS).arg(store_.lines()).arg(store_.series().size())};
    // With 120 lines in the store and 100 at the pause, 20 are shown as waiting.
    if (pause_button_->isChecked())
        parts << text(messages::PLOT_PAUSED).arg(store_.lines() - lines_at_pause_);
    if (extractor_.lines_without_values() > 0)
        parts << text(messages::PLOT_WITHOUT_VALUES).arg(extractor_.lines_without_values());
    if (store_.values_not_drawn() > 0)
        parts << text(messages::PLOT_NOT_DRAWN).arg(store_.values_not_drawn());
    if (store_.series_left_out() > 0)
        parts << text(messages::PLOT_SERIES_LEFT_OUT)
                     .arg(PlotStore::MAX_SERIES)
                     .arg(store_.series_left_out());
    status_label_->setText(parts.join(QStringLiteral("; ")));
}

// Starting the timer again restarts its time, so a second message is shown for its full time and
// not cut off by the first one's end.
void PlotDock::say(const QString &message)
{
    message_label_->setText(message);
    message_label_->show();
    message_timer_.start();
}

} // namespace tandrel
