/*
 * Finds out whether settings can be kept and warns the operator if not. why_settings_unkept judges
 * by the path alone and writes nothing; warn_if_settings_unkept adds the check of the file's
 * format and shows the reason.
 */
#include "tandrel/settingscheck.h"

#include "session/messages.h"
#include "tandrel/usersettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace tandrel {

namespace {

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

} // namespace

std::optional<QString> why_settings_unkept(const QString &file_name)
{
    const QFileInfo file(file_name);
    if (file.exists()) {
        if (file.isDir())
            return QStringLiteral("it is a folder");
        if (!file.isWritable())
            return QStringLiteral("it is read-only");
        return std::nullopt;
    }
    // The settings make the folders they need: the nearest one there must take them.
    QString folder = file.absolutePath();
    // Climbs to the nearest path that exists: with only /a there, /a/b/c leads to /a/b and then
    // /a. The root is its own parent, which ends the loop.
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    const QFileInfo nearest(folder);
    if (!nearest.isDir())
        return QStringLiteral("%1 is not a folder").arg(shown(folder));
    if (!nearest.isWritable())
        return QStringLiteral("%1 is read-only").arg(shown(folder));
    return std::nullopt;
}

void warn_if_settings_unkept(QWidget &window)
{
    // Set only once a warning is due, so calls that find nothing wrong leave later ones free to
    // check again.
    static bool told = false;
    if (told)
        return;
    const UserSettings settings;
    std::optional<QString> why = why_settings_unkept(settings.fileName());
    if (!why && settings.status() == QSettings::FormatError)
        why = QStringLiteral("it is not a settings file");
    if (!why)
        return;
    told = true;
    // open returns at once, so the box must outlive this function: it is made on the heap and
    // deletes itself when closed.
    auto *box = new QMessageBox(
        QMessageBox::Warning, messages::text(messages::ALERT_TITLE),
        messages::text(messages::SETTINGS_UNKEPT).arg(shown(settings.fileName()), *why),
        QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace tandrel
