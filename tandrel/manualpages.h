#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tandrel {

// A program that shows a manual page, and how to start it.
struct ManualViewer {
    QString program; // as found on the PATH
    QStringList arguments;
};

// This program's manual pages (tandrel.1.gz, tandrel-cli.1.gz): installed with it, in
// share/man/man1 beside its bin folder, or made in its build tree; and what can show them.
class ManualPages final {
public:
    // Looks beside the program that runs.
    ManualPages();
    // Looks in these folders, in order (for tests).
    explicit ManualPages(const QStringList &folders, const QString &installed_folder);

    // The folder that holds the pages, or nothing when neither place has them.
    const std::optional<QString> &folder() const { return folder_; }
    // Whether they are installed, so that man finds them by name.
    bool installed() const { return installed_; }
    QString page(const QString &name) const;

    // What shows the page of name here: a help browser for pages man finds by name, else a
    // terminal that runs man on the file; nothing without pages or without such a program.
    std::optional<ManualViewer> viewer(const QString &name) const;

private:
    std::optional<QString> folder_;
    bool installed_ = false;
};

} // namespace tandrel
