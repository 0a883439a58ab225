// The window's Connect, Disconnect, Send and close flows: the calls into the connection
// engine and the read poller.

#include "tandrel/excepthook.h"
#include "tandrel/mainwindow.h"
#include "tandrel/messages.h"

#include "tessary/createconnections.h"
#include "tessary/diag.h"
#include "tessary/error.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace tandrel {

namespace {

// What read() of a connection without a receive worker returns.
const QString NO_CONNECTION_TEXT = QStringLiteral("Error: No Connection\r");

// Runs one flow; whatever it does not handle goes to the failure report, and the event loop
// goes on without it ever seeing the failure.
template <typename Flow>
void report_failures(Flow &&flow)
{
    try {
        flow();
    } catch (...) {
        excepthook(std::current_exception());
    }
}

// A line ending as the diagnostic line shows it: between single quotes, CR and LF as \r, \n.
QString visible_eol(const QString &eol)
{
    QString shown = eol;
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

QString endpoint_line(const std::optional<QString> &endpoint)
{
    return endpoint.value_or(QStringLiteral("None"));
}

QString connect_alert(const std::exception &failure, const char *question1, const char *question2)
{
    return QStringLiteral("Error: %1\n\n%2\n%3")
            .arg(QString::fromUtf8(failure.what()), QString::fromUtf8(question1),
                 QString::fromUtf8(question2));
}

} // namespace

Window::~Window()
{
    receiving = false;
    if (connection) {
        try {
            connection->end_connection();
        } catch (...) {
            // The window is going away; there is no one left to show the failure to.
        }
        connection = nullptr;
    }
    if (read_device) {
        read_device->close();
        read_device = nullptr;
    }
}

void Window::connect_callback()
{
    report_failures([this] { open_connection(); });
}

void Window::open_connection()
{
    show_widgets(false);
    const QString mode = QString::fromUtf8(messages::MODE_NAMES.at(mode_buttons->get_selected()));
    eol = QString::fromUtf8(messages::EOL_NAMES.at(eol_buttons->get_selected()));

    tessary::diag(QStringLiteral("mode:") + mode);
    tessary::diag(QStringLiteral("eol:") + visible_eol(*eol));
    tessary::diag(endpoint_line(local_host->get_host()));
    tessary::diag(endpoint_line(remote_host->get_host()));

    QCoreApplication::processEvents();

    try {
        connection = std::make_shared<tessary::CreateConnections>(
                mode, remote_host->get_host(), local_host->get_host(), /*interactive=*/false);
        start_read_device();
    } catch (const tessary::TimeoutError &e) {
        show_alert(connect_alert(e, "Is device IP address correct?",
                                 "Is device connected and turned on?"));
        connect_buttons->click_disconnect();
    } catch (const tessary::ConnectionRefusedError &e) {
        show_alert(connect_alert(e, "Is port number correct?",
                                 "Is protocol and mode correct: TCP/UDP and server/client?"));
        connect_buttons->click_disconnect();
    }
}

void Window::start_read_device()
{
    read_device = std::make_unique<DeviceReadProcess>(connection);
    connect(read_device.get(), DeviceReadProcess::get_signal(), this, &Window::show_received);
    receiving = true;
    read_device->start();
}

void Window::show_received(const QString &data)
{
    if (!receiving && data == NO_CONNECTION_TEXT)
        return;
    read(data);
}

void Window::disconnect_callback()
{
    report_failures([this] { close_connection(); });
}

void Window::close_connection()
{
    show_widgets(true);
    receiving = false;
    std::exception_ptr stored_failure;
    if (connection) {
        try {
            connection->end_connection();
        } catch (...) {
            stored_failure = std::current_exception();
        }
        connection = nullptr;
    }
    if (read_device) {
        read_device->close();
        read_device = nullptr;
    }
    // Reported only now, with the connection and its poller let go of.
    if (stored_failure)
        std::rethrow_exception(stored_failure);
}

void Window::clicked_send()
{
    report_failures([this] { write(tx_text->text()); });
}

void Window::write(const QString &data)
{
    // After a failed Connect there is no connection: nothing to send to, so the press is
    // ignored.
    if (!connection)
        return;
    connection->write(data + eol.value_or(QString()));
}

void Window::closeEvent(QCloseEvent *event)
{
    disconnect_callback();
    QMainWindow::closeEvent(event);
}

} // namespace tandrel
