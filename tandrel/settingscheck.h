#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace tandrel {

// Why settings written to file_name would be lost: the file cannot be written, or its folder
// cannot be made (a parent that is a file, or read-only); nothing when they can be kept.
std::optional<QString> why_settings_unkept(const QString &file_name);

// Says, once in a run, in a warning over window that does not hold it up, that what the
// window keeps between runs cannot be kept; says nothing when it can.
void warn_if_settings_unkept(QWidget &window);

} // namespace tandrel
