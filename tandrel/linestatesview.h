#pragma once

#include "tessary/linestates.h"

#include <QLabel>

#include <optional>

namespace tandrel {

// The lines a serial port's device drives, CTS, DSR, DCD and RI, in the status bar while the
// port is open: each lit while on. Its tip says how every line stands and what the port is;
// a rate the driver set in place of the one asked for shows before them. Hidden on a network
// connection and for a port without lines.
class LineStatesView final : public QLabel {
    Q_OBJECT

public:
    explicit LineStatesView(QWidget *parent = nullptr);

    // Nothing: no port open.
    void show_status(const std::optional<tessary::PortStatus> &status);
};

// "CTS on · DSR off · DCD off · RI off": the four lines in words.
QString input_lines_text(const tessary::LineStates &lines);

} // namespace tandrel
