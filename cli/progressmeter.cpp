#include "cli/progressmeter.h"

#include "session/messages.h"

#include <QLocale>

#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::cli {

namespace {

using messages::duration_text;

QString size_text(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1); }

} // namespace

ProgressMeter::ProgressMeter(Session &session, std::FILE *err, std::optional<qint64> total,
                             QObject *parent)
    : QObject(parent),
      err_(err),
      total_(total)
{
    clock_.start();
    connect(&session, &Session::send_finished, this, [this](const SendReport &report) {
        if (report.origin == SendOrigin::Operator)
            sent_ += report.sent;
    });
    redraw_.setInterval(REDRAW_MS);
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (clock_.elapsed() >= SHOW_AFTER_MS)
            draw();
    });
    redraw_.start();
}

bool ProgressMeter::shows_on(std::FILE *err) { return err && ::isatty(::fileno(err)) == 1; }

std::optional<qint64> ProgressMeter::input_size()
{
    struct stat input { };
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode))
        return std::nullopt;
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    return qint64(input.st_size) - qint64(at > 0 ? at : 0);
}

QString ProgressMeter::line(qint64 sent, std::optional<qint64> total, qint64 elapsed_ms)
{
    QString shown = QStringLiteral("sent %1").arg(size_text(sent));
    if (total && *total > 0)
        shown += QStringLiteral(" of %1 (%2%)")
                     .arg(size_text(*total))
                     .arg(qMin<qint64>(100, sent * 100 / *total));
    if (elapsed_ms <= 0 || sent == 0)
        return shown;
    const double rate = sent * 1000.0 / double(elapsed_ms);
    shown += QStringLiteral(" at %1/s").arg(size_text(qint64(rate)));
    if (total && *total > sent)
        shown +=
            QStringLiteral(", %1 left").arg(duration_text(qint64((*total - sent) * 1000.0 / rate)));
    return shown;
}

void ProgressMeter::draw()
{
    if (finished_)
        return;
    const QByteArray text = "\r" + line(sent_, total_, clock_.elapsed()).toUtf8() + "\x1b[K";
    std::fwrite(text.constData(), 1, size_t(text.size()), err_);
    std::fflush(err_);
    shown_ = true;
}

void ProgressMeter::make_room()
{
    if (!shown_ || finished_)
        return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
}

void ProgressMeter::finish()
{
    if (finished_)
        return;
    redraw_.stop();
    if (shown_) {
        draw();
        std::fputs("\n", err_);
        std::fflush(err_);
    }
    finished_ = true;
}

} // namespace tandrel::cli
