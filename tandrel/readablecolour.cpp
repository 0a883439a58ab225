#include "tandrel/readablecolour.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

} // namespace

double contrast_ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor &wanted, const QColor &background, double min_ratio)
{
    if (contrast_ratio(wanted, background) >= min_ratio)
        return wanted;
    // Towards white or black, whichever stands further from the background, keeping the hue
    // as long as it can: a mix with that end, in small steps.
    const QColor end =
        contrast_ratio(Qt::white, background) >= contrast_ratio(Qt::black, background)
        ? QColor(Qt::white)
        : QColor(Qt::black);
    constexpr int STEPS = 20;
    QColor mixed = wanted;
    for (int step = 1; step <= STEPS; ++step) {
        const double t = double(step) / STEPS;
        mixed = QColor::fromRgbF(wanted.redF() + (end.redF() - wanted.redF()) * t,
                                 wanted.greenF() + (end.greenF() - wanted.greenF()) * t,
                                 wanted.blueF() + (end.blueF() - wanted.blueF()) * t);
        if (contrast_ratio(mixed, background) >= min_ratio)
            break;
    }
    return mixed;
}

} // namespace tandrel
