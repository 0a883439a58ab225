#pragma once

#include <QColor>

namespace tandrel {

// How far apart two colours stand for the eye: 1 (the same) to 21 (black on white), as the
// contrast ratio of the web's accessibility guidelines measures it.
double contrast_ratio(const QColor &a, const QColor &b);

// wanted, or as near to it as is readable on background: lighter on a dark background, darker
// on a light one, until the two stand at least min_ratio apart (4.5: readable text).
QColor readable_on(const QColor &wanted, const QColor &background, double min_ratio = 4.5);

} // namespace tandrel
