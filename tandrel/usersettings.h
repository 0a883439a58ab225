#pragma once

#include "session/messages.h"

#include <QSettings>

namespace tandrel {

// The user's settings file of the window (~/.config/Orvenne Ltd/Tandrel.ini), as every part
// that keeps something between runs opens it. Objects on the same file in one process see
// each other's changes at once.
class UserSettings final : public QSettings {
public:
    UserSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope,
                    QString::fromUtf8(messages::organisation_name),
                    QString::fromUtf8(messages::application_name))
    {
    }
};

} // namespace tandrel
