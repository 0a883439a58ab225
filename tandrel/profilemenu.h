#pragma once

#include "session/answersfile.h"

#include "tessary/serialsettings.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tandrel {

class StoredSettings;
class Window;

// File, Open Profile..., Save Profile... and Recent Profiles: a bench set-up in one file, the
// answers file with its [connection] and [view] sections. Its dialogs open where a profile was
// last chosen (FileDialogs, kind Profiles). Opening one fills the panels (or the
// serial port dialog, which it opens), the views, Scrollback, Reconnect Automatically and the
// docks, and connects nothing; saving writes all of them as they are now, so that the file
// opens again as it went. The connection saved is the panels', or the serial port's when the
// last Connect (or profile) was a serial port's.
class ProfileMenu final : public QObject {
    Q_OBJECT

public:
    ProfileMenu(Window &window, StoredSettings &stored);

    // Ask for a file (the last profile proposed), then open or save it.
    void ask_open();
    void ask_save();
    // A file that cannot be read or is malformed is not opened and gives a warning that says
    // why; one that cannot be written, a warning. True when done.
    bool open(const QString &path);
    bool save(const QString &path);
    // Newest first.
    const QStringList &recent() const { return recent_; }

    QAction *open_action = nullptr;
    QAction *save_action = nullptr;
    QMenu *recent_menu = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

private:
    DeviceProfile as_it_is() const;
    // False when the connection was left as it is (the window is connected).
    bool take_connection(const DeviceProfile &profile);
    void take_views(const DeviceProfile &profile);
    void remember(const QString &path);
    void show_recent();
    // The last profile's name, or the name a first one gets.
    QString proposed_name() const;

    Window &window_;
    StoredSettings &stored_;
    QStringList recent_;
    // The serial port the profile's connection is, when it is one.
    std::optional<tessary::SerialSettings> serial_;
};

} // namespace tandrel
