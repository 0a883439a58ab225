/*
 * Finds the folder that holds the program's compressed manual pages and picks a program that can
 * show one of them. The constructor settles the folder once, by testing for a single page. page()
 * and viewer() then build on that stored choice, and give an empty string or nothing when no
 * folder matched.
 */
#include "tandrel/manualpages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tandrel {

namespace {

QString page_file(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name + QStringLiteral(".1.gz"));
}

QString beside_program(const QString &relative)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(relative));
}

} // namespace

ManualPages::ManualPages()
    : ManualPages({beside_program(QStringLiteral("../share/man/man1")),
                   beside_program(QStringLiteral("../packaging"))},
                  beside_program(QStringLiteral("../share/man/man1")))
{
}

ManualPages::ManualPages(const QStringList &folders, const QString &installed_folder)
{
    // The first folder with a tandrel.1.gz wins, and later ones are not looked at.
    for (const QString &folder : folders) {
        if (QFileInfo(page_file(folder, QStringLiteral("tandrel"))).isFile()) {
            folder_ = folder;
            // Compared as text, so installed_folder must be spelled just as it is in folders; a
            // trailing slash on one of them would make them differ.
            installed_ = folder == installed_folder;
            return;
        }
    }
}

QString ManualPages::page(const QString &name) const
{
    return folder_ ? page_file(*folder_, name) : QString();
}

std::optional<ManualViewer> ManualPages::viewer(const QString &name) const
{
    if (!folder_)
        return std::nullopt;
    const auto find = [](const char *program) {
        return QStandardPaths::findExecutable(QString::fromLatin1(program));
    };
    if (installed_) {
        for (const char *browser : {"yelp", "khelpcenter"}) {
            const QString found = find(browser);
            if (!found.isEmpty())
                return ManualViewer{found, {QStringLiteral("man:%1(1)").arg(name)}};
        }
    }
    for (const char *terminal : {"x-terminal-emulator", "xterm"}) {
        const QString found = find(terminal);
        if (!found.isEmpty())
            return ManualViewer{
                // With -l man reads the given file instead of searching by name, so this works for
                // pages that are not installed too.
                found,
                {QStringLiteral("-e"), QStringLiteral("man"), QStringLiteral("-l"), page(name)}};
    }
    return std::nullopt;
}

} // namespace tandrel
