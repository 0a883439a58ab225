/*
 * Turns a port's status into a status bar label and its tip. show_status is the way in: it decides
 * whether there is anything to show, builds the label's HTML with lit() and takes the longer text
 * from tip(). Label and tip both draw on the INPUTS table, so they name the input lines in the
 * same order.
 */
#include "tandrel/linestatesview.h"

#include "session/messages.h"

#include <array>

namespace tandrel {

namespace {

using messages::text;

// The pointer to member lets one loop read each flag from whichever LineStates it is given, so a
// line added to the table reaches the label and the tip without further code.
struct Shown {
    const char *name;
    bool tessary::LineStates::*state;
};

constexpr std::array<Shown, 4> INPUTS = {{{"CTS", &tessary::LineStates::cts},
                                          {"DSR", &tessary::LineStates::dsr},
                                          {"DCD", &tessary::LineStates::dcd},
                                          {"RI", &tessary::LineStates::ri}}};

// A lit line stands out in the highlight colour; an unlit one is greyed like disabled text.
QString lit(const QString &name, bool on, const QPalette &palette)
{
    const QColor colour = on ? palette.color(QPalette::Highlight)
                             : palette.color(QPalette::Disabled, QPalette::WindowText);
    return QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
        .arg(colour.name(), on ? QStringLiteral("font-weight:bold") : QString(), name);
}

QString on_off(bool on) { return text(on ? messages::LINE_ON : messages::LINE_OFF); }

QString tip(const tessary::PortStatus &status)
{
    QStringList lines{input_lines_text(status.lines),
                      QStringLiteral("DTR %1 \u00B7 RTS %2")
                          .arg(on_off(status.lines.dtr), on_off(status.lines.rts))};
    const tessary::PortIdentity &port = status.identity;
    // The location goes in even when it is empty; the words after it are skipped when empty, so
    // they leave no blank lines.
    lines << port.location;
    for (const QString &word :
         {port.description, port.manufacturer, port.usb_ids(), port.serial_number})
        if (!word.isEmpty())
            lines << word;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString input_lines_text(const tessary::LineStates &lines)
{
    QStringList words;
    for (const Shown &line : INPUTS)
        words << QLatin1String(line.name) + QLatin1Char(' ') + on_off(lines.*line.state);
    return words.join(QStringLiteral(" \u00B7 "));
}

LineStatesView::LineStatesView(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    hide();
}

// Colours are written into the HTML from the palette as it is now, so a palette change shows only
// at the next call.
void LineStatesView::show_status(const std::optional<tessary::PortStatus> &status)
{
    if (!status || (!status->has_lines && !status->rate_differs())) {
        hide();
        return;
    }
    QStringList shown;
    // rate_differs() has to imply that baud_set holds a value, as it is dereferenced here.
    if (status->rate_differs())
        shown << lit(messages::text(messages::STATUS_RATE_SET).arg(*status->baud_set), true,
                     palette());
    if (status->has_lines)
        for (const Shown &line : INPUTS)
            shown << lit(QLatin1String(line.name), status->lines.*line.state, palette());
    setText(shown.join(QLatin1Char(' ')));
    // A port shown only for its rate gets just its location, as tip() would list line states that
    // such a port does not have.
    setToolTip(status->has_lines ? tip(*status) : status->identity.location);
    show();
}

} // namespace tandrel
