/*
 * Ties a checkable menu entry to a dock that a plugin builds on demand. Choosing the entry runs
 * show_dock, which gets the dock through dock() and, the first time, load(). From then on the
 * dock's own toggle action sets the entry's tick, and its moves and layout requests come out as
 * layout_changed. A failed load leaves its reason in error_ for the warning.
 */
#include "tandrel/plotdockloader.h"

#include "session/messages.h"
#include "tandrel/plotdockplugin.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPluginLoader>
#include <QSignalBlocker>

namespace tandrel {

namespace {

using messages::text;

} // namespace

PlotDockLoader::PlotDockLoader(QMainWindow &window, Session &session, QMenu &view_menu)
    : QObject(&window),
      window_(window),
      session_(session)
{
    action = add_action(&view_menu, messages::ACTION_PLOT,
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), true);
    // triggered comes from the operator's choice and not from setChecked, so ticking the entry
    // from code never runs show_dock.
    connect(action, &QAction::triggered, this,
            [this](bool on) { tessary::run_guarded([this, on] { show_dock(on); }); });
}

QStringList PlotDockLoader::module_paths()
{
    const QString file = QStringLiteral(TANDREL_PLOT_MODULE_FILE);
    return {QDir::cleanPath(QCoreApplication::applicationDirPath()
                            + QStringLiteral("/" TANDREL_PLOT_MODULE_DIR_FROM_PROGRAM "/") + file),
            QStringLiteral(TANDREL_PLOT_MODULE_DIR "/") + file};
}

QDockWidget *PlotDockLoader::dock()
{
    // A failed load leaves dock_ null, so the next call tries again.
    if (!dock_)
        dock_ = load();
    return dock_;
}

QDockWidget *PlotDockLoader::load()
{
    const QStringList paths = module_paths();
    for (const QString &path : paths) {
        // Only a missing file sends the search on: one that is there but does not load ends it,
        // with that file's error.
        if (!QFileInfo(path).isFile())
            continue;
        // Never unloaded: the dock's code must outlive the loader.
        QPluginLoader module(path);
        auto *plugin = qobject_cast<PlotDockPlugin *>(module.instance());
        if (!plugin) {
            error_ = module.errorString();
            return nullptr;
        }
        QDockWidget *made = plugin->create_dock(session_, &window_);
        // The name has to be set before restoreDockWidget, which finds the saved place by it.
        made->setObjectName(QString::fromLatin1(OBJECT_NAME));
        // Where it was when the window last closed, else on the right.
        if (!window_.restoreDockWidget(made))
            window_.addDockWidget(Qt::RightDockWidgetArea, made);
        // Restoring may have shown the dock. Hidden ahead of the connections below, it neither
        // unticks the entry nor reports a layout change.
        made->hide();
        connect(made->toggleViewAction(), &QAction::toggled, action, [this](bool shown) {
            const QSignalBlocker quiet(action);
            action->setChecked(shown);
        });
        connect(made, &QDockWidget::visibilityChanged, this, &PlotDockLoader::layout_changed);
        connect(made, &QDockWidget::topLevelChanged, this, &PlotDockLoader::layout_changed);
        // The room it needs changes with what it shows (a word under its pattern field).
        made->installEventFilter(this);
        error_.clear();
        return made;
    }
    error_ = text(messages::PLOT_NOT_FOUND)
                 .arg(QDir::toNativeSeparators(paths.join(QStringLiteral(", "))));
    return nullptr;
}

bool PlotDockLoader::eventFilter(QObject *watched, QEvent *event)
{
    // dock_ is still null while load() runs, so requests made during the building are not
    // reported.
    if (watched == dock_ && event->type() == QEvent::LayoutRequest)
        emit layout_changed();
    return QObject::eventFilter(watched, event);
}

void PlotDockLoader::show_dock(bool shown)
{
    if (!shown) {
        if (dock_)
            dock_->hide();
        return;
    }
    QDockWidget *made = dock();
    if (!made) {
        // The choice has already ticked the entry.
        action->setChecked(false);
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                             text(messages::PLOT_UNAVAILABLE).arg(error_));
        return;
    }
    made->show();
    made->raise();
}

} // namespace tandrel
