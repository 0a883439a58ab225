#pragma once

#include "tandrel/plotdockplugin.h"

#include <QObject>

namespace tandrel {

// The plot module's entry: what the window's PlotDockLoader finds when it loads the module.
class PlotPlugin final : public QObject, public PlotDockPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TANDREL_PLOT_DOCK_PLUGIN_IID)
    Q_INTERFACES(tandrel::PlotDockPlugin)

public:
    QDockWidget *create_dock(Session &session, QWidget *parent) override;
};

} // namespace tandrel
