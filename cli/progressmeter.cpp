#include "cli/progressmeter.h"

#include "session/messages.h"

#include <QLocale>

namespace tandrel::cli {

namespace {

using messages::duration_text;

QString size_text(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1); }

} // namespace

ProgressMeter::ProgressMeter(Session &session, OutputStream &err, std::optional<qint64> total,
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
    err_.write(text);
    shown_ = true;
}

void ProgressMeter::make_room()
{
    if (!shown_ || finished_)
        return;
    err_.write(QByteArrayLiteral("\r\x1b[K"));
}

void ProgressMeter::finish()
{
    if (finished_)
        return;
    redraw_.stop();
    if (shown_) {
        draw();
        err_.write(QByteArrayLiteral("\n"));
    }
    finished_ = true;
}

} // namespace tandrel::cli
