#include "tandrel/filedialogs.h"

#include "tandrel/usersettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tandrel {

namespace {

QString settings_key(FileKind kind)
{
    return QStringLiteral("folders/%1").arg(FileDialogs::key(kind));
}

QString documents_or_home()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

QString FileDialogs::key(FileKind kind)
{
    switch (kind) {
    case FileKind::Answers:
        return QStringLiteral("answers");
    case FileKind::Profiles:
        return QStringLiteral("profiles");
    case FileKind::Captures:
        return QStringLiteral("captures");
    case FileKind::Saves:
        return QStringLiteral("saves");
    case FileKind::SentFiles:
        return QStringLiteral("sent_files");
    }
    return QStringLiteral("other");
}

QString FileDialogs::folder(FileKind kind)
{
    const QString kept = UserSettings().value(settings_key(kind)).toString();
    // The settings file is the user's to edit: only a folder that is there now counts.
    if (!kept.isEmpty() && QDir::isAbsolutePath(kept) && QFileInfo(kept).isDir())
        return kept;
    return documents_or_home();
}

void FileDialogs::remember(FileKind kind, const QString &chosen)
{
    if (chosen.isEmpty())
        return;
    UserSettings().setValue(settings_key(kind), QFileInfo(chosen).absolutePath());
}

QString FileDialogs::open_file(QWidget *parent, FileKind kind, const QString &title,
                               const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(parent, title, folder(kind), filter);
    remember(kind, path);
    return path;
}

QString FileDialogs::save_file(QWidget *parent, FileKind kind, const QString &title,
                               const QString &proposed, const QString &filter,
                               QFileDialog::Options options)
{
    const QString start = QDir(folder(kind)).filePath(QFileInfo(proposed).fileName());
    const QString path =
        QFileDialog::getSaveFileName(parent, title, start, filter, nullptr, options);
    remember(kind, path);
    return path;
}

} // namespace tandrel
