#pragma once

#include <QAction>
#include <QObject>
#include <QString>
#include <QStringList>

class QDockWidget;
class QMainWindow;
class QMenu;

namespace tandrel {

class Session;

// View, Plot (Ctrl+Shift+P): shows or hides the Plot dock. The dock lives in a module of its
// own with the plotting library; it is loaded, and the dock built, the first time the entry
// is chosen, so that the window starts without either. A module that cannot be loaded is
// said in a warning, and the entry stays off.
class PlotDockLoader final : public QObject {
    Q_OBJECT

public:
    // The dock's name, for the window's saved layout.
    static constexpr const char *OBJECT_NAME = "plot_dock";

    PlotDockLoader(QMainWindow &window, Session &session, QMenu &view_menu);

    // The dock, built (and the module loaded) when first asked for; null when the module
    // cannot be loaded, with the reason in error().
    QDockWidget *dock();
    const QString &error() const { return error_; }
    // Where the module is looked for, in order: beside the program as it is installed (or
    // built), then where it is installed.
    static QStringList module_paths();

    QAction *action = nullptr;

signals:
    // The dock was shown, hidden, docked or floated, or its contents changed: the room the
    // window needs may have changed.
    void layout_changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show_dock(bool shown);
    QDockWidget *load();

    QMainWindow &window_;
    Session &session_;
    QDockWidget *dock_ = nullptr;
    QString error_;
};

} // namespace tandrel
