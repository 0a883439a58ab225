/*
 * Moves a bench set-up between a file and the window. open() reads the whole file first, then
 * hands its parts to the views, the docks and last the connection panels; save() gathers the same
 * parts back and writes them. serial_ decides which connection a save describes: it is set by a
 * Connect or by an opened profile, and while it is empty the panels are used. Both ways end up in
 * remember(), which keeps the recent list, its stored copy and the submenu the same.
 */
#include "tandrel/profilemenu.h"

#include "session/messages.h"
#include "session/session.h"
#include "tandrel/docks.h"
#include "tandrel/filedialogs.h"
#include "tandrel/receivedpane.h"
#include "tandrel/reconnectactions.h"
#include "tandrel/storedsettings.h"
#include "tandrel/widgethelpers.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

#include <algorithm>

namespace tandrel {

namespace {

using messages::text;

// The line-ending panel's id for an ending's characters, or nothing.
std::optional<int> eol_id(const QString &characters)
{
    // The id is the index in EOL_NAMES, which as_it_is uses the other way round.
    for (size_t id = 0; id < messages::EOL_NAMES.size(); ++id)
        if (characters == QLatin1String(messages::EOL_NAMES[id]))
            return int(id);
    return std::nullopt;
}

// host and port keep what they held when the endpoint is absent or cannot be split, so callers
// fill them with the present values first.
void split_into(const std::optional<QString> &endpoint, QString &host, QString &port)
{
    if (const auto parts = endpoint ? split_endpoint(*endpoint) : std::nullopt) {
        host = parts->first;
        port = parts->second;
    }
}

} // namespace

ProfileMenu::ProfileMenu(Window &window, StoredSettings &stored)
    : QObject(&window),
      window_(window),
      stored_(stored),
      recent_(stored.recent_profiles())
{
    QMenu &file = *window.menus->file_menu;
    // Before the group that ends the menu (Quit).
    QAction *before = window.menus->quit_action;
    const QList<QAction *> entries = file.actions();
    const int quit_at = int(entries.indexOf(before));
    // The new entries go above the separator that precedes Quit: with Quit at 8 and a separator at
    // 7, they are inserted before entry 7. Without such a separator they go right before Quit.
    if (quit_at > 0 && entries[quit_at - 1]->isSeparator())
        before = entries[quit_at - 1];
    file.insertSeparator(before);
    open_action = new QAction(text(messages::ACTION_OPEN_PROFILE), &file);
    save_action = new QAction(text(messages::ACTION_SAVE_PROFILE), &file);
    file.insertAction(before, open_action);
    file.insertAction(before, save_action);
    recent_menu = new QMenu(text(messages::MENU_RECENT_PROFILES), &file);
    file.insertMenu(before, recent_menu);
    connect(open_action, &QAction::triggered, this, guarded([this] { ask_open(); }));
    connect(save_action, &QAction::triggered, this, guarded([this] { ask_save(); }));
    show_recent();

    // The connection a profile saves is the one the operator connected last.
    Session &session = window.session();
    connect(&session, &Session::state_changed, this, [this, &session](Session::State state) {
        // Tries made while the reconnector is active are passed over, so serial_ keeps what the
        // operator's Connect or a profile put there.
        if (state == Session::State::Connecting && !window_.reconnector().status().active())
            serial_ = session.settings().serial;
    });
}

QString ProfileMenu::proposed_name() const
{
    return recent_.isEmpty() ? text(messages::PROFILE_FILE_NAME)
                             : QFileInfo(recent_.first()).fileName();
}

void ProfileMenu::ask_open()
{
    const QString path =
        FileDialogs::open_file(&window_, FileKind::Profiles, text(messages::OPEN_PROFILE_TITLE),
                               text(messages::PROFILE_FILTER));
    if (!path.isEmpty())
        open(path);
}

void ProfileMenu::ask_save()
{
    const QString path =
        FileDialogs::save_file(&window_, FileKind::Profiles, text(messages::SAVE_PROFILE_TITLE),
                               proposed_name(), text(messages::PROFILE_FILTER));
    if (!path.isEmpty())
        save(path);
}

bool ProfileMenu::open(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const AnswersFileReading reading = read_answers_file(path);
    // Nothing has been changed yet, so a file that fails here leaves the window and the recent
    // list as they were.
    if (!reading.file) {
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                             reading_problem(reading, shown, messages::PROFILE_UNREADABLE,
                                             messages::PROFILE_MALFORMED));
        return false;
    }
    const AnswersFile &file = *reading.file;
    remember(path);
    take_views(file.profile);
    // Rules, and commands below, are replaced only when the file has them; otherwise the docks
    // keep their own.
    if (reading.has_answers)
        window_.docks->set_rules(file.answers);
    if (reading.has_commands)
        window_.docks->set_commands(file.commands);
    // Last: a serial port's dialog opens over the window.
    if (take_connection(file.profile))
        emit status(text(messages::STATUS_PROFILE_OPENED)
                        .arg(shown)
                        .arg(file.answers.size())
                        .arg(file.commands.size()));
    else
        emit status(text(messages::STATUS_PROFILE_OPENED_CONNECTED).arg(shown));
    return true;
}

void ProfileMenu::take_views(const DeviceProfile &profile)
{
    const WindowMenus &menus = *window_.menus;
    const std::pair<QAction *, const std::optional<bool> &> switches[] = {
        {menus.timestamps_action, profile.timestamps},
        {menus.show_sent_action, profile.show_sent},
        {menus.control_characters_action, profile.control_characters},
        {menus.hex_view_action, profile.hex},
        {window_.reconnect_actions->automatic_action, profile.reconnect}};
    for (const auto &[action, on] : switches)
        if (on)
            action->setChecked(*on);
    if (profile.scrollback)
        window_.received->set_line_cap(*profile.scrollback);
}

bool ProfileMenu::take_connection(const DeviceProfile &profile)
{
    const bool says_something =
        profile.mode || profile.local || profile.remote || profile.line_ending;
    // True here, since nothing was refused: a profile without a connection opens normally even
    // while the window is connected.
    if (!says_something)
        return true;
    // Only while the choices can be changed.
    if (!window_.mode_buttons->mode_buttons[0]->isEnabled())
        return false;
    // Starting from the panels keeps every field that the profile leaves out.
    RecentConnection connection = window_.panels_as_they_are();
    // An ending that is not among EOL_NAMES keeps the panel's present one.
    if (profile.line_ending)
        connection.eol = eol_id(*profile.line_ending).value_or(connection.eol);
    if (profile.mode == ProfileMode::Serial) {
        serial_ = profile.serial();
        connection.serial = serial_;
    } else {
        // A mode other than Serial empties serial_, so that the next save describes the panels. A
        // profile that names no mode leaves serial_ alone.
        if (profile.mode) {
            connection.mode = int(*profile.mode);
            serial_.reset();
        }
        split_into(profile.local, connection.local_host, connection.local_port);
        split_into(profile.remote, connection.remote_host, connection.remote_port);
    }
    window_.fill_panels(connection);
    return true;
}

DeviceProfile ProfileMenu::as_it_is() const
{
    const RecentConnection panels = window_.panels_as_they_are();
    DeviceProfile profile;
    if (serial_) {
        profile.mode = ProfileMode::Serial;
        profile.port = serial_->port;
        profile.baud = serial_->baud;
        profile.framing = tessary::framing_text(*serial_);
        profile.flow = serial_->flow;
    } else {
        profile.mode = ProfileMode(panels.mode);
        // Joined with a colon, as split_into takes it apart when the file is opened.
        profile.local = panels.local_host + QLatin1Char(':') + panels.local_port;
        profile.remote = panels.remote_host + QLatin1Char(':') + panels.remote_port;
    }
    // at() throws for an id outside EOL_NAMES instead of reading past its end.
    profile.line_ending = QLatin1String(messages::EOL_NAMES.at(size_t(panels.eol)));
    profile.reconnect = window_.reconnect_actions->automatic_action->isChecked();
    const WindowMenus &menus = *window_.menus;
    profile.timestamps = menus.timestamps_action->isChecked();
    profile.show_sent = menus.show_sent_action->isChecked();
    profile.control_characters = menus.control_characters_action->isChecked();
    profile.hex = menus.hex_view_action->isChecked();
    profile.scrollback = window_.received->line_cap();
    return profile;
}

bool ProfileMenu::save(const QString &path)
{
    AnswersFile file = window_.docks->contents();
    file.profile = as_it_is();
    const QByteArray bytes = format_answers_file(file);
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failure at
    // any of the three steps leaves an existing profile whole.
    if (!(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())) {
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                             text(messages::PROFILE_SAVE_FAILED).arg(shown, out.errorString()));
        return false;
    }
    remember(path);
    emit status(text(messages::STATUS_PROFILE_SAVED)
                    .arg(shown)
                    .arg(file.answers.size())
                    .arg(file.commands.size()));
    return true;
}

void ProfileMenu::remember(const QString &path)
{
    // Made absolute so that one file reached by different relative paths has one entry. With A, B,
    // C in the list, opening C gives C, A, B.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recent_.removeAll(absolute);
    recent_.prepend(absolute);
    while (recent_.size() > MAX_RECENT_PROFILES)
        recent_.removeLast();
    stored_.set_recent_profiles(recent_);
    show_recent();
}

void ProfileMenu::show_recent()
{
    recent_menu->clear();
    for (const QString &path : recent_) {
        QString label = QDir::toNativeSeparators(path);
        // A single & in a menu label marks a shortcut letter: "R&D" has to be given as "R&&D" to
        // show as it is. The path itself stays unchanged.
        label.replace(QLatin1Char('&'), QLatin1String("&&"));
        // From the event loop: opening the file renews this menu, entry included.
        recent_menu->addAction(label, this, [this, path] {
            // The path is captured by value, because remember() rewrites recent_ while the file is
            // being opened.
            QMetaObject::invokeMethod(this, guarded([this, path] { open(path); }),
                                      Qt::QueuedConnection);
        });
    }
    recent_menu->setEnabled(!recent_.isEmpty());
}

} // namespace tandrel
