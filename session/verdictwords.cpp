/*
 * Turns the outcome of a send into text for the user. Each verdict maps to a reason, the report
 * functions wrap that reason in a frame chosen by how much went out, and the sentence forms only
 * raise the first letter. No state is kept between calls.
 */
#include "session/verdictwords.h"

#include "session/messages.h"

namespace tandrel {

namespace {

using messages::text;

QString sentence_case(QString words)
{
    // Indexing an empty QString is out of range, so empty text passes through unchanged.
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

} // namespace

QString verdict_words(SendVerdict verdict)
{
    switch (verdict) {
    // Sent has no reason to give, so it leaves the switch and yields the null string at the end.
    case SendVerdict::Sent:
        break;
    case SendVerdict::NotConnected:
        return text(messages::VERDICT_NOT_CONNECTED);
    case SendVerdict::StillConnecting:
        return text(messages::VERDICT_CONNECTING);
    case SendVerdict::DeviceClosed:
        return text(messages::VERDICT_DEVICE_CLOSED);
    case SendVerdict::DeviceReset:
        return text(messages::VERDICT_DEVICE_RESET);
    case SendVerdict::NoClient:
        return text(messages::VERDICT_NO_CLIENT);
    case SendVerdict::Lost:
        return text(messages::VERDICT_LOST);
    case SendVerdict::Cancelled:
        return text(messages::VERDICT_CANCELLED);
    case SendVerdict::Stalled:
        return text(messages::VERDICT_STALLED);
    case SendVerdict::QueueFull:
        return text(messages::VERDICT_QUEUE_FULL);
    case SendVerdict::Failed:
        return text(messages::VERDICT_FAILED);
    case SendVerdict::PortGone:
        return text(messages::VERDICT_PORT_GONE);
    case SendVerdict::ClientGone:
        return text(messages::VERDICT_CLIENT_GONE);
    case SendVerdict::ConnectionEnded:
        return text(messages::VERDICT_CONNECTION_ENDED);
    case SendVerdict::OtherSender:
        return text(messages::VERDICT_OTHER_SENDER);
    }
    return QString();
}

namespace {

// Why, with whom it was for where that is known and tells it.
QString why_not(const SendReport &report)
{
    if (report.meant_for) {
        const QString whom = QStringLiteral("%1:%2")
                                 .arg(QString::fromStdString(report.meant_for->host))
                                 .arg(report.meant_for->port);
        // Only these two verdicts name the peer, as host:port; with any other verdict meant_for is
        // ignored and the plain reason is used.
        if (report.verdict == SendVerdict::ClientGone)
            return text(messages::VERDICT_CLIENT_GONE_NAMED).arg(whom);
        if (report.verdict == SendVerdict::OtherSender)
            return text(messages::VERDICT_OTHER_SENDER_NAMED).arg(whom);
    }
    return verdict_words(report.verdict);
}

} // namespace

QString report_words(const SendReport &report)
{
    if (report.verdict == SendVerdict::Sent)
        return text(messages::VERDICT_SENT).arg(report.size);
    const QString why = why_not(report);
    // Tested before the origin, so an answer cut off at 4096 of 8192 bytes reads as partly sent,
    // not as an answer not sent. The reason is filled in last because a later arg() would also
    // replace a place marker inside it.
    if (report.sent > 0)
        return text(messages::VERDICT_PARTLY_SENT).arg(report.sent).arg(report.size).arg(why);
    return text(report.origin == SendOrigin::Answer ? messages::VERDICT_ANSWER_NOT_SENT
                                                    : messages::VERDICT_NOT_SENT)
        .arg(why);
}

QString report_sentence(const SendReport &report) { return sentence_case(report_words(report)); }

QString refusal_sentence(SendVerdict verdict)
{
    // Only the verdict is set here, so the choice of wording rests on SendReport's defaults for
    // sent, origin and meant_for.
    SendReport report;
    report.verdict = verdict;
    return report_sentence(report);
}

} // namespace tandrel
