#include "tandrel/window.h"

#include "session/messages.h"
#include "session/verdictwords.h"
#include "shell/excepthook.h"
#include "tandrel/docks.h"
#include "tandrel/findbar.h"
#include "tandrel/helpmenu.h"
#include "tandrel/historyrecall.h"
#include "tandrel/panecontextmenu.h"
#include "tandrel/panetextsize.h"
#include "tandrel/pastebound.h"
#include "tandrel/plotdockloader.h"
#include "tandrel/profilemenu.h"
#include "tandrel/receivedpane.h"
#include "tandrel/recentconnections.h"
#include "tandrel/reconnectactions.h"
#include "tandrel/sendfile.h"
#include "tandrel/sendmenu.h"
#include "tandrel/seriallinesmenu.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/settingscheck.h"
#include "tandrel/statusview.h"
#include "tandrel/widgethelpers.h"
#include "tandrel/windowmenus.h"

#include "tessary/error.h"

#include <QCloseEvent>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <iostream>

namespace tandrel {

namespace {

using messages::text;

// The two questions for a serial port that could not be opened, by why.
std::pair<const char *, const char *> serial_questions(tessary::SerialPortError::Reason reason)
{
    using Reason = tessary::SerialPortError::Reason;
    switch (reason) {
    case Reason::NotFound:
    case Reason::Gone:
        return {messages::ALERT_SERIAL_NOT_FOUND_1, messages::ALERT_SERIAL_NOT_FOUND_2};
    case Reason::InUse:
        return {messages::ALERT_SERIAL_IN_USE_1, messages::ALERT_SERIAL_IN_USE_2};
    case Reason::NotPermitted:
        return {messages::ALERT_SERIAL_NOT_PERMITTED_1, messages::ALERT_SERIAL_NOT_PERMITTED_2};
    case Reason::PathTooLong:
        return {messages::ALERT_SERIAL_NOT_FOUND_1, messages::ALERT_SERIAL_PATH_TOO_LONG};
    case Reason::NotSupported:
    case Reason::Other:
        break;
    }
    return {messages::ALERT_SERIAL_SETTINGS_1, messages::ALERT_SERIAL_SETTINGS_2};
}

// The alert for a connect the operator can mend (one that timed out or was refused, a serial
// port that could not be opened), or nothing for every other failure.
std::optional<QString> connect_alert(const std::exception_ptr &failure,
                                     const SessionSettings &settings)
{
    const auto alert = [](const std::exception &e, const char *question1, const char *question2) {
        return text(messages::ALERT_CONNECT_FAILED)
            .arg(QString::fromUtf8(e.what()), text(question1), text(question2));
    };
    // Rethrowing is the way to learn the type of what an exception_ptr holds. The pointer must not
    // be null, which set_up_failed checks before it calls this.
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::TimeoutError &e) {
        return alert(e, messages::ALERT_TIMED_OUT_1, messages::ALERT_TIMED_OUT_2);
    } catch (const tessary::ConnectionRefusedError &e) {
        return alert(e, messages::ALERT_REFUSED_1, messages::ALERT_REFUSED_2);
    } catch (const tessary::SerialPortError &e) {
        const auto [question1, question2] = serial_questions(e.reason());
        // The port comes from the settings, not from the exception, and is left empty when they
        // hold no serial port.
        return text(messages::ALERT_SERIAL_FAILED)
            .arg(settings.serial ? settings.serial->port : QString(), QString::fromUtf8(e.what()),
                 text(question1), text(question2));
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

Window::Window(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(messages::window_title());
    setGeometry(100, 100, MIN_WIDTH, MIN_HEIGHT);
    row = 0;
    column = 0;
    create_widgets();
    show_widgets(true);
    received = new ReceivedPane(*rx_text, this);
    status = new StatusView(*statusBar(), session_, repeater_, capture_, this);
    menus = new WindowMenus(*this, *received, session_, capture_);
    connect(menus, &WindowMenus::status, status, &StatusView::show_transient);
    connect(menus, &WindowMenus::view_changed, status, [this](const TranscriptView &view) {
        status->set_undecodable_hint(!view.hex && !view.control_characters);
    });
    text_size = new PaneTextSize(*received, *menus->view_menu, this);
    connect(text_size, &PaneTextSize::status, status, &StatusView::show_transient);
    create_connection_menu();
    serial_lines = new SerialLinesMenu(*connection_menu, session_, stored_, *statusBar(), this);
    connect(serial_lines, &SerialLinesMenu::status, status, &StatusView::show_transient);
    send_menu = new SendMenu(*this, repeater_);
    connect(send_menu, &SendMenu::status, status, &StatusView::show_transient);
    connect(send_menu, &SendMenu::repeat_requested, this,
            [this] { send_menu->ask_repeat(tx_text->text()); });
    recent = new RecentConnections(
        *menus->file_menu, menus->file_menu->actions().value(2), stored_,
        [this](const RecentConnection &c) { fill_panels(c); }, this);
    docks = new Docks(*this, session_, answers_, stored_, *menus->view_menu);
    connect(docks, &Docks::status, status, &StatusView::show_transient);
    profiles = new ProfileMenu(*this, stored_);
    connect(profiles, &ProfileMenu::status, status, &StatusView::show_transient);
    const auto count_rules = [this](const QVector<AnswerRule> &rules) {
        int on = 0;
        for (int rule = 0; rule < rules.size(); ++rule)
            on += rules[rule].enabled && answers_.rules().problem(rule).isEmpty();
        status->set_rules_on(on);
    };
    connect(docks, &Docks::rules_changed, this, count_rules);
    count_rules(docks->rules());
    // Once the layout has taken the change in.
    connect(docks, &Docks::layout_changed, this,
            [this] { QTimer::singleShot(0, this, [this] { fit_to_contents(); }); });
    plot = new PlotDockLoader(*this, session_, *menus->view_menu);
    connect(plot, &PlotDockLoader::layout_changed, this,
            [this] { QTimer::singleShot(0, this, [this] { fit_to_contents(); }); });
    // A long paste is taken whole up to the bound, and a cut one is said.
    auto *bound = new PasteBound(tx_text->text_line, MAX_SEND_TEXT);
    connect(bound, &PasteBound::cut, this, [this] {
        status->show_transient(
            text(messages::STATUS_SEND_TEXT_CUT).arg(QLocale::system().toString(MAX_SEND_TEXT)));
    });
    send_history = new HistoryRecall(tx_text->text_line);
    // Enter in the send line is a press of Send, where Send can be pressed.
    connect(tx_text->text_line, &QLineEdit::returnPressed, this, [this] {
        if (send_button->isEnabled())
            clicked_send();
    });
    add_desktop_pieces();
    connect_session();
}

// The call below is QObject's disconnect, which cuts the signals. It is disconnect_from that asks
// for the end of a connection.
Window::~Window()
{
    // What the session still says while it ends goes nowhere: the widgets are going too.
    session_.disconnect();
}

// Each call moves on and returns the new cell, so the order of the calls in create_widgets is the
// layout. The first gives row 1, column 0; the send line gets row 7, column 0, and next_column
// then puts the Send button at row 7, column 1.
std::pair<int, int> Window::next_row()
{
    ++row;
    column = 0;
    return {row, column};
}

std::pair<int, int> Window::next_column()
{
    ++column;
    return {row, column};
}

void Window::create_widgets()
{
    auto *central = new QWidget(this);
    layout = new QGridLayout(central);
    const auto place = [this](QWidget *widget, std::pair<int, int> cell) {
        layout->addWidget(widget, cell.first, cell.second);
    };

    mode_buttons = new SelectButtons(text(messages::CAPTION_MODE),
                                     messages::to_list(messages::MODE_LABELS), central);
    place(mode_buttons, next_row());
    // With neither value given, the panel starts with the machine's own address and port 8000.
    local_host =
        new HostLineEdit(text(messages::CAPTION_LOCAL), std::nullopt, std::nullopt, central);
    place(local_host, next_row());
    remote_host =
        new HostLineEdit(text(messages::CAPTION_REMOTE), text(messages::DEFAULT_REMOTE_HOST),
                         text(messages::DEFAULT_REMOTE_PORT), central);
    place(remote_host, next_row());
    connect_buttons = new ConnectButtons(
        text(messages::CAPTION_CONNECT), [this] { connect_callback(); },
        [this] { disconnect_callback(); }, central);
    place(connect_buttons, next_row());
    rx_text =
        new ShowTextWindow(text(messages::CAPTION_RECEIVED), QString(), MAX_RX_LINES, central);
    place(rx_text, next_row());
    eol_buttons = new SelectButtons(text(messages::CAPTION_EOL),
                                    messages::to_list(messages::EOL_LABELS), central);
    place(eol_buttons, next_row());
    tx_text = new GetTextLine(text(messages::CAPTION_SEND_TEXT), QString(), central);
    place(tx_text, next_row());
    send_button = new QPushButton(text(messages::SEND_BUTTON), central);
    connect(send_button, &QPushButton::clicked, this, &Window::clicked_send);
    place(send_button, next_column());

    // After the last panel, since it looks for the panels among the children of central and
    // changes each one's layout.
    compact_layout();
    setCentralWidget(central);
}

// Qt's default margins and spacing, and a title set above each panel's frame, leave the
// received-text pane a single line at the opening size. Each title sits on its panel's top
// edge instead, and the layouts keep small margins, so the pane gets most of the height.
void Window::compact_layout()
{
    constexpr int MARGIN = 4;
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, 0);
    layout->setVerticalSpacing(2);
    // Reaches the panels through their parent, so each new group box placed here must already have
    // a layout of its own. The bottom margin works out at 2.
    for (QGroupBox *panel : layout->parentWidget()->findChildren<QGroupBox *>())
        panel->layout()->setContentsMargins(MARGIN, 0, MARGIN, MARGIN / 2);
    // The read-only pane shows no focus of its own; its frame takes the focus colour.
    layout->parentWidget()->setStyleSheet(
        QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 3px;"
                       " margin-top: 0.5em; padding-top: 0.2em; }"
                       "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"
                       "QPlainTextEdit { border: 1px solid palette(mid); }"
                       "QPlainTextEdit:focus { border: 1px solid palette(highlight); }"));
}

void Window::create_connection_menu()
{
    connection_menu = new QMenu(text(messages::MENU_CONNECTION), this);
    menuBar()->insertMenu(menus->view_menu->menuAction(), connection_menu);
    connect_action =
        add_action(connection_menu, messages::ACTION_CONNECT, QKeySequence(Qt::Key_F5));
    connect(connect_action, &QAction::triggered, this,
            guarded([this] { connect_buttons->click_connect(); }));
    disconnect_action = add_action(connection_menu, messages::ACTION_DISCONNECT,
                                   QKeySequence(Qt::SHIFT + Qt::Key_F5));
    connect(disconnect_action, &QAction::triggered, this,
            guarded([this] { connect_buttons->click_disconnect(); }));
    disconnect_action->setEnabled(false);
    reconnect_actions = new ReconnectActions(*connection_menu, reconnector_, this);
    connection_menu->addSeparator();
    serial_action = add_action(connection_menu, messages::ACTION_SERIAL_PORT, QKeySequence());
    connect(serial_action, &QAction::triggered, this, guarded([this] { ask_serial_port(); }));
}

// What a desktop program offers beyond the panels: the pane's context menu, Send File, the
// Help menu, and a word when the settings cannot be kept.
void Window::add_desktop_pieces()
{
    pane_menu = new PaneContextMenu(*rx_text->text_window,
                                    {{menus->find_action},
                                     {menus->clear_action, menus->save_action},
                                     {menus->hex_view_action, menus->timestamps_action,
                                      menus->show_sent_action, menus->control_characters_action}},
                                    this);
    send_file = new SendFile(*this, session_, *send_menu->menu);
    connect(send_file, &SendFile::status, status, &StatusView::show_transient);
    help = new HelpMenu(*this);
    connect(help, &HelpMenu::status, status, &StatusView::show_transient);
    // Once the window is up: the start is not held for it.
    QTimer::singleShot(0, this, [this] { warn_if_settings_unkept(*this); });
}

void Window::fit_to_contents()
{
    // Takes the larger value in each direction: a floor of 500 by 400 and a hint of 620 by 380
    // would give 620 by 400. It is worked out from the constants each time, so the minimum can
    // shrink again when the contents need less.
    const QSize needed = QSize(MIN_WIDTH, MIN_HEIGHT).expandedTo(minimumSizeHint());
    // Raising the minimum also makes Qt enlarge a window that is smaller than it.
    setMinimumSize(needed);
    if (!isMaximized() && !isFullScreen() && needed != size().expandedTo(needed))
        resize(size().expandedTo(needed));
}

void Window::show_widgets(bool show)
{
    mode_buttons->show_widget(show);
    eol_buttons->show_widget(show);
    local_host->show_widget(show);
    remote_host->show_widget(show);
    // Send is the opposite of the panels. As start_connect passes false, Send can be pressed
    // before the connection stands, which is why write has to hold lines back.
    send_button->setEnabled(!show);
}

void Window::read(const QString &data) { received->append_text(data); }

FindBar &Window::find_bar() { return menus->find_bar(); }

void Window::show_alert(const QString &message)
{
    QMessageBox::warning(this, text(messages::ALERT_TITLE), message, QMessageBox::Ok);
}

bool Window::flow_running() const
{
    // The state alone does not tell: a request still waiting its turn or a send under way counts
    // as running too, even when the state is Connected.
    const Session::State state = session_.state();
    return state == Session::State::Connecting || state == Session::State::Disconnecting
        || session_.request_waiting() || session_.sending();
}

// --- the operator's requests -----------------------------------------------------------------

void Window::connect_callback()
{
    SessionSettings settings;
    // The button's position stands for the mode, so the order of MODE_LABELS and the order mode_at
    // uses must agree.
    settings.mode = messages::mode_at(mode_buttons->get_selected());
    // An address or port left empty reaches parse_endpoint as nullopt. The line ending is added
    // later, in start_connect, for panels and serial port alike.
    settings.remote = tessary::parse_endpoint(remote_host->get_host());
    settings.local = tessary::parse_endpoint(local_host->get_host());
    start_connect(settings, panels_as_they_are());
}

void Window::ask_serial_port(const std::optional<tessary::SerialSettings> &settings)
{
    // Made on first use and then kept, so its signal is connected once and a request does not
    // start several connects.
    if (!serial_dialog) {
        serial_dialog = new SerialPortDialog(this);
        connect(serial_dialog, &SerialPortDialog::connect_requested, this,
                [this](const tessary::SerialSettings &serial) {
                    // The guard keeps an exception from connect_serial out of Qt's signal
                    // delivery.
                    tessary::run_guarded([&] { connect_serial(serial); });
                });
    }
    // Settings passed in, as from a recent connection, come first, then the stored ones, then the
    // defaults.
    serial_dialog->show_settings(
        settings.value_or(stored_.serial().value_or(tessary::SerialSettings())));
    // open returns at once; the answer arrives later through connect_requested.
    serial_dialog->open();
}

void Window::connect_serial(const tessary::SerialSettings &serial)
{
    // Only from where Connect could be pressed.
    if (session_.wants_connection())
        return;
    // Stored before the attempt, so the dialog offers the same settings again even when the
    // connect fails.
    stored_.set_serial(serial);
    // The mode and both addresses stay at their defaults, since a serial port needs none of them.
    SessionSettings settings;
    settings.serial = serial;
    RecentConnection connection = panels_as_they_are();
    connection.serial = serial;
    start_connect(settings, connection);
}

void Window::start_connect(SessionSettings settings, const RecentConnection &connection)
{
    // Kept until the session reports Connected, when the slot in connect_session takes it for the
    // recent list. It is set before connect_to because that report could come during the call.
    connecting_with_ = connection;
    show_widgets(false);
    settings.eol = text(messages::EOL_NAMES.at(eol_buttons->get_selected()));
    // Asked before connect_to, which can change both answers. With an earlier connection or
    // request not yet done with, start_connection is not called here.
    if (session_.state() == Session::State::Idle && !session_.request_waiting())
        received->start_connection();
    session_.connect_to(settings);
    // The look now follows what the session made of the request, and no longer the guess made by
    // show_widgets above.
    show_session_look();
    // What is typed next is meant for the device.
    tx_text->text_line->setFocus(Qt::OtherFocusReason);
}

void Window::disconnect_callback()
{
    reconnector_.stop();
    session_.disconnect_from();
    show_session_look();
}

// The line is not cleared, so the same text can be sent again or changed.
void Window::clicked_send() { write(tx_text->text()); }

void Window::write(const QString &data)
{
    // Read before the state is looked at, so text that cannot be turned into bytes is refused at
    // once and does not join the waiting sends.
    const SendPayload payload = send_menu->read(data);
    if (!payload.refused.isEmpty()) {
        // Nothing is sent; the text stays in the line to be mended.
        status->show_transient(text(messages::STATUS_NOT_SENT_NOT_HEX).arg(payload.refused));
        return;
    }
    const Session::State state = session_.state();
    // Held back only while a connect is still to come. After a failed connect, or with none
    // wanted, there is nothing to wait for, and the line goes to the session, whose report says
    // what became of it.
    if (session_.wants_connection() && state != Session::State::Connected
        && state != Session::State::FailedConnect) {
        // The typed text is kept, not the payload, because send_waiting passes it through this
        // method again.
        waiting_sends_.push_back(data);
        status->show_transient(text(messages::STATUS_SEND_WAITS_CONNECT).arg(data));
        return;
    }
    session_.send(payload.bytes, payload.ending, SendOrigin::Operator, data);
}

void Window::closeEvent(QCloseEvent *event)
{
    // On the first pass this may only begin the ending, and the event is ignored below. The
    // session's closed signal then calls close again, and the second pass finds the state Closed
    // and goes through.
    session_.close();
    if (session_.state() != Session::State::Closed) {
        // Closed once the session has ended (a send under way is given up first).
        event->ignore();
        return;
    }
    // Done on the pass that really closes, and before the base class takes the event, while the
    // docks are still as the operator left them.
    docks->remember_layout();
    QMainWindow::closeEvent(event);
}

RecentConnection Window::panels_as_they_are() const
{
    // Filled by position, in the order of the members. mode and eol are button positions, so
    // changing the order of the labels changes what stored connections mean. The serial port is
    // left out here and set by connect_serial.
    return RecentConnection{mode_buttons->get_selected(),
                            local_host->iplineEdit->text(),
                            local_host->portLineEdit->text(),
                            remote_host->iplineEdit->text(),
                            remote_host->portLineEdit->text(),
                            eol_buttons->get_selected(),
                            std::nullopt};
}

void Window::fill_panels(const RecentConnection &connection)
{
    // Only while the choices can be changed: not while connected.
    if (!mode_buttons->mode_buttons[0]->isEnabled())
        return;
    // The position may come from an edited file: one without a button, such as 9 or -1, selects
    // the first. The line ending is set ahead of the serial test because both kinds of connection
    // use it.
    eol_buttons->mode_buttons.value(connection.eol, eol_buttons->mode_buttons[0])->setChecked(true);
    // A serial connection opens the dialog with its settings and leaves the mode and address
    // panels alone.
    if (connection.serial) {
        ask_serial_port(connection.serial);
        return;
    }
    mode_buttons->mode_buttons.value(connection.mode, mode_buttons->mode_buttons[0])
        ->setChecked(true);
    // This only fills the fields in; connecting still takes a press of Connect.
    local_host->iplineEdit->setText(connection.local_host);
    local_host->portLineEdit->setText(connection.local_port);
    remote_host->iplineEdit->setText(connection.remote_host);
    remote_host->portLineEdit->setText(connection.remote_port);
}

// --- what the session says -------------------------------------------------------------------

void Window::connect_session()
{
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
        show_session_look();
        if (state == Session::State::Connected && connecting_with_)
            recent->remember_connection(*std::exchange(connecting_with_, std::nullopt));
        send_waiting(state);
    });
    connect(&session_, &Session::requests_changed, this, [this] { show_session_look(); });
    connect(&session_, &Session::set_up_failed, this, &Window::set_up_failed);
    connect(&session_, &Session::failed, this, [this](const std::exception_ptr &failure) {
        // The device's end that a reconnect answers is in the transcript and the status bar.
        if (!reconnector_.ends_connection())
            excepthook(failure);
    });
    connect(&session_, &Session::transcript_appended, received, &ReceivedPane::show_entries);
    connect(&session_, &Session::send_finished, this, &Window::send_finished);
    connect(&session_, &Session::transcript_not_kept, this, [this](const QString &why) {
        status->show_transient(text(messages::STATUS_NOT_KEPT).arg(why));
        std::cerr << qPrintable(
            text(messages::NOT_KEPT_LINE)
                .arg(QString::fromLatin1(messages::application_name_short), why))
                  << std::endl;
    });
    // Queued: the close that asked for it may still be on the stack.
    connect(
        &session_, &Session::closed, this,
        [this] {
            if (isVisible())
                close();
        },
        Qt::QueuedConnection);
    connect_reconnector();
}

void Window::connect_reconnector()
{
    connect(&reconnector_, &Reconnector::changed, this, [this](const ReconnectStatus &now) {
        status->set_reconnect_text(reconnect_status_text(now, session_.settings()));
        show_session_look();
    });
    connect(&reconnector_, &Reconnector::connecting, received, &ReceivedPane::start_connection);
    connect(&reconnector_, &Reconnector::reconnected, this, [this](int attempt) {
        if (attempt > 0)
            status->show_transient(text(messages::STATUS_RECONNECTED).arg(attempt));
    });
}

void Window::show_session_look()
{
    // While a reconnect waits for its next attempt the session is idle, but the connection is
    // still what the operator asked for: Disconnect ends the attempts.
    const bool going_to_connect = session_.wants_connection() || reconnector_.status().active();
    show_widgets(!going_to_connect);
    connect_buttons->connect_button->setEnabled(!going_to_connect);
    connect_buttons->disconnect_button->setEnabled(going_to_connect);
    connect_action->setEnabled(!going_to_connect);
    disconnect_action->setEnabled(going_to_connect);
    serial_action->setEnabled(!going_to_connect);
    reconnect_actions->refresh();
    show_panels_in_use(going_to_connect && session_.settings().is_serial());
}

// While a serial port is what is connected, the four modes' panels are not: their greyed
// choices are the last network connection's, and their captions say so.
void Window::show_panels_in_use(bool serial_open)
{
    const std::pair<QGroupBox *, const char *> panels[] = {
        {mode_buttons, messages::CAPTION_MODE},
        {local_host, messages::CAPTION_LOCAL},
        {remote_host, messages::CAPTION_REMOTE},
    };
    for (const auto &[panel, caption] : panels)
        panel->setTitle(serial_open ? text(messages::CAPTION_NOT_IN_USE).arg(text(caption))
                                    : text(caption));
}

// The sends pressed while connecting go out once connected, in order; when the connection is
// not made, they are not sent, and the status bar says so.
void Window::send_waiting(Session::State state)
{
    const bool connected = state == Session::State::Connected;
    const bool given_up = state == Session::State::FailedConnect || !session_.wants_connection();
    if (waiting_sends_.empty() || (!connected && !given_up))
        return;
    const std::vector<QString> waiting = std::move(waiting_sends_);
    waiting_sends_.clear();
    if (!connected) {
        status->show_transient(refusal_sentence(SendVerdict::NotConnected));
        return;
    }
    // Read now, with the line ending of the Connect that was made.
    for (const QString &line : waiting)
        write(line);
}

// A timed-out or refused connect gets an alert, in the connected look, and then the
// programmatic Disconnect; every other failure goes to the failure report and leaves the
// failed-connect state.
void Window::set_up_failed(const std::exception_ptr &failure)
{
    // An attempt of a reconnect that failed is followed by the next; the status bar says why.
    if (!failure || reconnector_.status().active())
        return;
    const std::optional<QString> alert = connect_alert(failure, session_.settings());
    if (!alert) {
        excepthook(failure);
        return;
    }
    // A network connect's alert stands over the connected look, and Disconnect follows once
    // it is dismissed. A port that cannot be opened was never connected: the Disconnect is
    // asked for first (it runs once the alert is closed), so that the window behind already
    // shows that nothing is.
    if (session_.settings().is_serial()) {
        connect_buttons->click_disconnect();
        show_alert(*alert);
        return;
    }
    show_alert(*alert);
    connect_buttons->click_disconnect();
}

void Window::send_finished(const SendReport &report)
{
    if (report.verdict != SendVerdict::Sent || report.origin != SendOrigin::Operator)
        return;
    if (report.shown.size() <= MAX_RECALLED_TEXT)
        send_history->record(report.shown);
    // Only what was sent: a line typed on meanwhile stays.
    if (send_menu->clear_after_send_action->isChecked() && tx_text->text() == report.shown)
        tx_text->text_line->clear();
}

} // namespace tandrel
