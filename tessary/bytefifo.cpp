#include "tessary/bytefifo.h"

namespace tessary {

void ByteFifo::put(QByteArray burst)
{
    if (burst.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    size_ += burst.size();
    chunks_.push_back(std::move(burst));
}

QByteArray ByteFifo::take(int max)
{
    if (max <= 0)
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray result;
    while (max > result.size() && !chunks_.empty()) {
        QByteArray &front = chunks_.front();
        const int wanted = max - result.size();
        const int available = front.size() - front_taken_;
        if (front_taken_ == 0 && available <= wanted && result.isEmpty()) {
            result = std::move(front); // whole chunk: hand it over without a copy
        } else {
            const int count = qMin(wanted, available);
            if (result.isEmpty())
                result.reserve(qMin<qint64>(max, size_));
            result.append(front.constData() + front_taken_, count);
            front_taken_ += count;
            if (front_taken_ < front.size())
                break;
        }
        chunks_.pop_front();
        front_taken_ = 0;
    }
    size_ -= result.size();
    return result;
}

qint64 ByteFifo::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

} // namespace tessary
