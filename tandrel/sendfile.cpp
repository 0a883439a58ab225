/*
 * Sends a file through the session and reports on it in the status bar. ask runs the dialog and
 * hands the choices to send, which starts the FileSender; from then on the sender's changed signal
 * drives the display. The first running report builds or shows the progress widget and starts a
 * timer, each tick of which works out the share, the rate and the time left anew. The report that
 * the sender no longer runs stops the timer, hides the widget and gives the outcome. The choices
 * last used and the rate samples are kept in the object between calls.
 */
#include "tandrel/sendfile.h"

#include "session/messages.h"
#include "session/session.h"
#include "session/verdictwords.h"
#include "tandrel/filedialogs.h"
#include "tandrel/widgethelpers.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>

namespace tandrel {

namespace {

using messages::duration_text;
using messages::text;

// A day in milliseconds, 86,400,000, which still fits the int that QSpinBox works with.
constexpr int MAX_INTERVAL_MS = 24 * 60 * 60 * 1000;

QString size_text(qint64 bytes) { return QLocale().formattedDataSize(bytes); }

QString name_of(const QString &path) { return QFileInfo(path).fileName(); }

// "3.8 of 19.1 MiB": the two in the whole's unit, short enough for a status bar at 600 pixels.
QString share_text(qint64 done, qint64 whole)
{
    const QLocale locale;
    const QString whole_text = locale.formattedDataSize(whole, 1);
    static const QStringList units = {QStringLiteral("KiB"), QStringLiteral("MiB"),
                                      QStringLiteral("GiB"), QStringLiteral("TiB")};
    // The last word of the whole's text gives the power of 1024: "19.1 MiB" has index 1, so power
    // 2, and done is divided by 1 << 20. A word not in the list, as for a size in bytes, has index
    // -1, so power 0, and done is shown as a plain count.
    const int power = int(units.indexOf(whole_text.section(QLatin1Char(' '), -1))) + 1;
    const QString done_text = power > 0
        ? locale.toString(double(done) / double(qint64(1) << (10 * power)), 'f', 1)
        : locale.toString(done);
    return text(messages::STATUS_SENDING_FILE_START).arg(done_text, whole_text);
}

// The file and how to send it, as the operator chose them, starting from the last choices;
// nothing when cancelled.
std::optional<FileSendRequest> choose(QWidget *parent, const FileSendRequest &last)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(text(messages::SEND_FILE_TITLE));
    auto *form = new QFormLayout(&dialog);
    auto *file_row = new QHBoxLayout;
    auto *path = new QLineEdit(last.path, &dialog);
    path->setObjectName(QStringLiteral("file"));
    path->setPlaceholderText(text(messages::SEND_FILE_NEEDS_FILE));
    path->setMinimumWidth(path->fontMetrics().averageCharWidth() * 40);
    file_row->addWidget(path);
    auto *browse = new QPushButton(text(messages::SEND_FILE_BROWSE), &dialog);
    file_row->addWidget(browse);
    auto *file_label = new QLabel(text(messages::SEND_FILE_FILE), &dialog);
    file_label->setBuddy(path);
    form->addRow(file_label, file_row);
    auto *bytes = new QRadioButton(text(messages::SEND_FILE_AS_IS), &dialog);
    auto *lines = new QRadioButton(text(messages::SEND_FILE_LINES), &dialog);
    auto *group = new QButtonGroup(&dialog);
    group->addButton(bytes);
    group->addButton(lines);
    (last.form == FileSendRequest::Form::Lines ? lines : bytes)->setChecked(true);
    form->addRow(bytes);
    form->addRow(lines);
    auto *interval = new QSpinBox(&dialog);
    interval->setObjectName(QStringLiteral("interval"));
    // The range has to come before the value: a new QSpinBox ends at 99 and would cut a longer
    // interval down to that.
    interval->setRange(0, MAX_INTERVAL_MS);
    interval->setSuffix(QStringLiteral(" ms"));
    interval->setValue(int(last.interval.count()));
    // toggled reports only later changes, and the button was checked before the connection is
    // made, so the first state is set by hand.
    interval->setEnabled(lines->isChecked());
    QObject::connect(lines, &QRadioButton::toggled, interval, &QWidget::setEnabled);
    form->addRow(text(messages::SEND_FILE_INTERVAL), interval);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton *send = buttons->button(QDialogButtonBox::Ok);
    send->setText(text(messages::SEND_FILE_SEND));
    // Send stays disabled while the path is empty or only spaces. The call below covers the path
    // the dialog opens with; textChanged covers typing as well as the text Browse puts in.
    const auto allow = [send, path] { send->setEnabled(!path->text().trimmed().isEmpty()); };
    allow();
    QObject::connect(path, &QLineEdit::textChanged, &dialog, allow);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, path] {
        const QString chosen =
            FileDialogs::open_file(&dialog, FileKind::SentFiles, text(messages::SEND_FILE_CHOOSE),
                                   text(messages::SEND_FILE_FILTER));
        // An empty name means the chooser was cancelled; what was typed stays.
        if (!chosen.isEmpty())
            path->setText(QDir::toNativeSeparators(chosen));
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    FileSendRequest request;
    request.path = QDir::fromNativeSeparators(path->text().trimmed());
    request.form = lines->isChecked() ? FileSendRequest::Form::Lines : FileSendRequest::Form::Bytes;
    // The interval is taken for a file sent as it is too, so that it is offered again the next
    // time the dialog opens.
    request.interval = std::chrono::milliseconds(interval->value());
    return request;
}

QString why_stopped(const FileSendStatus &status)
{
    // The order matters: the operator's cancel goes before an error, and an error's own text
    // before the session's verdict. With none of these set, the words for Failed are used.
    if (status.cancelled)
        return text(messages::FILE_STOPPED_CANCELLED);
    if (!status.error.isEmpty())
        return status.error;
    if (status.stopped_by == SendVerdict::NotConnected)
        return text(messages::FILE_STOPPED_DISCONNECTED);
    return verdict_words(status.stopped_by.value_or(SendVerdict::Failed));
}

} // namespace

SendFile::SendFile(QMainWindow &window, Session &session, QMenu &send_menu)
    : QObject(&window),
      window_(window),
      session_(session),
      sender_(session)
{
    send_menu.addSeparator();
    send_file_action = add_action(&send_menu, messages::ACTION_SEND_FILE, QKeySequence());
    connect(send_file_action, &QAction::triggered, this, guarded([this] { ask(); }));
    connect(&sender_, &FileSender::changed, this, &SendFile::changed);
    refresh_.setInterval(REFRESH_MS);
    connect(&refresh_, &QTimer::timeout, this, guarded([this] { show_figures(); }));
}

void SendFile::ask()
{
    // Checked before the dialog opens, so that nobody fills it in only to be refused.
    if (session_.state() != Session::State::Connected) {
        emit status(refusal_sentence(SendVerdict::NotConnected));
        return;
    }
    const std::optional<FileSendRequest> chosen = choose(&window_, last_);
    if (!chosen)
        return;
    // Kept before the send starts: a file that turns out to be unreadable is offered again, ready
    // to be corrected.
    last_ = *chosen;
    FileDialogs::remember(FileKind::SentFiles, chosen->path);
    send(*chosen);
}

bool SendFile::send(const FileSendRequest &request)
{
    QString why;
    if (sender_.start(request, &why))
        return true;
    QMessageBox::warning(
        &window_, text(messages::ALERT_TITLE),
        text(messages::SEND_FILE_UNREADABLE).arg(QDir::toNativeSeparators(request.path), why),
        QMessageBox::Ok);
    return false;
}

void SendFile::make_progress()
{
    QStatusBar &bar = *window_.statusBar();
    // Called once at most: changed hides the widget after a file and shows the same one for the
    // next. The status bar owns it as its parent.
    progress = new QWidget(&bar);
    progress->setObjectName(QStringLiteral("send_file_progress"));
    auto *row = new QHBoxLayout(progress);
    row->setContentsMargins(0, 0, 0, 0);
    progress_bar = new QProgressBar(progress);
    // Thousandths of the file, the scale show_figures sets the value in.
    progress_bar->setRange(0, 1000);
    progress_bar->setTextVisible(false);
    progress_bar->setMaximumWidth(progress->fontMetrics().averageCharWidth() * 8);
    row->addWidget(progress_bar);
    cancel_button = new QToolButton(progress);
    cancel_button->setText(text(messages::SEND_FILE_CANCEL));
    cancel_button->setAutoRaise(true);
    // The bar keeps the height of its tallest item for good: no taller than a line of text.
    const int line = QLabel(QStringLiteral("0")).sizeHint().height();
    cancel_button->setMaximumHeight(line);
    progress_bar->setMaximumHeight(line);
    connect(cancel_button, &QToolButton::clicked, this, guarded([this] { sender_.cancel(); }));
    row->addWidget(cancel_button);
    // At the left; the figures go where the bar's passing messages do, with all their room.
    bar.insertPermanentWidget(0, progress);
}

void SendFile::changed(const FileSendStatus &status)
{
    // One file at a time: the entry comes back when the sender reports that it no longer runs.
    send_file_action->setEnabled(!status.running);
    if (status.running) {
        if (!progress)
            make_progress();
        // The timer being idle marks the first report of a run. The samples of an earlier file are
        // dropped then, because their times and byte counts would spoil the new rate. The widget
        // must exist by now, since show_figures writes to its bar.
        if (!refresh_.isActive()) {
            samples_.clear();
            show_figures();
            progress->show();
            refresh_.start();
        }
        return;
    }
    // Stopped before the outcome is given; a further tick would write figures over it.
    refresh_.stop();
    if (progress)
        progress->hide();
    const QString name = name_of(status.path);
    // The parameter hides the signal of the same name, hence this->.
    emit this->status(
        status.completed
            ? text(messages::STATUS_FILE_SENT)
                  .arg(name, size_text(status.size), duration_text(status.elapsed_ms))
            : text(messages::STATUS_FILE_STOPPED)
                  .arg(name, share_text(status.done, status.size), why_stopped(status)));
}

// Bytes a second over the last RATE_WINDOW_MS: the platform's buffers take the first
// megabytes at once, and the rate since the start would promise too soon an end.
double SendFile::recent_rate(qint64 elapsed_ms, qint64 done)
{
    samples_.push_back({elapsed_ms, done});
    // Drops the front while the sample after it is old enough to serve, so the front ends as the
    // latest one at least RATE_WINDOW_MS old. With samples every 200 ms and 5000 ms elapsed, the
    // one at 2000 becomes the front, as the next, at 2200, is only 2800 ms old.
    while (samples_.size() > 2 && elapsed_ms - samples_[1].first >= RATE_WINDOW_MS)
        samples_.pop_front();
    const std::pair<qint64, qint64> &oldest = samples_.front();
    // Until the window is filled, or when nothing went out within it, the average since the start
    // is used. A stalled file thus never gives a rate of 0, by which show_figures would divide.
    if (elapsed_ms - oldest.first < RATE_WINDOW_MS || done == oldest.second)
        return done * 1000.0 / double(elapsed_ms);
    // For example, 6,000,000 bytes more over 3000 ms give 2,000,000 bytes a second.
    return (done - oldest.second) * 1000.0 / double(elapsed_ms - oldest.first);
}

void SendFile::show_figures()
{
    const FileSendStatus &status = sender_.status();
    const qint64 elapsed = sender_.elapsed_ms();
    // 1 MiB of 4 gives 250 of 1000. An empty file has no share to work out, and the test keeps the
    // division from a size of 0.
    progress_bar->setValue(status.size > 0 ? int(status.done * 1000 / status.size) : 0);
    progress->setToolTip(
        text(messages::STATUS_SENDING_FILE_TIP).arg(QDir::toNativeSeparators(status.path)));
    const QString share = share_text(status.done, status.size);
    // The rate means something once a little has gone.
    if (elapsed < REFRESH_MS || status.done == 0) {
        emit this->status(share);
        return;
    }
    // Past the test above, both the time and the bytes are greater than 0, so the rate is too.
    // With 10,000,000 bytes left at 2,000,000 a second, left_ms is 5000.
    const double rate = recent_rate(elapsed, status.done);
    const qint64 left_ms = qint64((status.size - status.done) * 1000.0 / rate);
    emit this->status(
        text(messages::STATUS_SENDING_FILE)
            .arg(share, QLocale().formattedDataSize(qint64(rate), 0), duration_text(left_ms)));
}

} // namespace tandrel
