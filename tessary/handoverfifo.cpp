/*
 * Queues sockets and peer addresses as separate items under one mutex. Both forms of put append,
 * take removes a socket together with an address directly behind it, and remove and close_all
 * withdraw what has not been taken. The size therefore counts items: a socket put with its address
 * counts as two.
 */
#include "tessary/handoverfifo.h"

namespace tessary {

void HandOverFifo::put(SocketPtr socket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace_back(std::move(socket));
}

void HandOverFifo::put(SocketPtr socket, const PeerAddress &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace_back(std::move(socket));
    items_.emplace_back(address);
}

std::optional<HandOver> HandOverFifo::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty())
        return std::nullopt;
    HandOver result;
    // From socket A, socket B, address of B, the first take gives A alone, because the next item
    // is a socket; the second gives B with its address.
    if (auto *socket = std::get_if<SocketPtr>(&items_.front())) {
        result.socket = std::move(*socket);
        items_.pop_front();
    }
    if (!items_.empty()) {
        if (auto *address = std::get_if<PeerAddress>(&items_.front())) {
            result.address = std::move(*address);
            items_.pop_front();
        }
    }
    return result;
}

bool HandOverFifo::remove(const SocketPtr &socket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto item = items_.begin(); item != items_.end(); ++item) {
        if (const auto *queued = std::get_if<SocketPtr>(&*item); queued && *queued == socket) {
            // Erasing invalidates the iterator, so the loop must end here.
            items_.erase(item);
            return true;
        }
    }
    return false;
}

void HandOverFifo::close_all()
{
    // Swapped out first, so that the closing does not hold up other threads waiting for the mutex.
    std::deque<Item> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued.swap(items_);
    }
    for (const Item &item : queued) {
        if (auto *socket = std::get_if<SocketPtr>(&item); socket && *socket)
            (*socket)->close();
    }
}

int HandOverFifo::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(items_.size());
}

std::deque<HandOverFifo::Item> HandOverFifo::items() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

} // namespace tessary
