#pragma once

#include <QDialog>

#include <chrono>

class QSpinBox;

namespace tandrel {

// How long Pulse DTR and Pulse RTS flip their line and Send Break holds the break, in
// milliseconds.
class LineLengthsDialog final : public QDialog {
    Q_OBJECT

public:
    LineLengthsDialog(std::chrono::milliseconds pulse, std::chrono::milliseconds hold,
                      QWidget *parent = nullptr);

    std::chrono::milliseconds pulse_length() const;
    std::chrono::milliseconds break_length() const;

    QSpinBox *pulse = nullptr;
    QSpinBox *hold = nullptr;
};

} // namespace tandrel
