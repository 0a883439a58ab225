#include "tessary/handoverfifo.h"

namespace tessary {

void HandOverFifo::put(SocketPtr socket, ClientId client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back({std::move(socket), client});
}

void HandOverFifo::put(SocketPtr socket, const PeerAddress &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back({std::move(socket), ANY_CLIENT});
    items_.push_back({address, ANY_CLIENT});
}

HandOver HandOverFifo::take_front()
{
    HandOver result;
    if (auto *socket = std::get_if<SocketPtr>(&items_.front().item)) {
        result.socket = std::move(*socket);
        result.client = items_.front().client;
        items_.pop_front();
    }
    if (!items_.empty()) {
        if (auto *address = std::get_if<PeerAddress>(&items_.front().item)) {
            result.address = std::move(*address);
            items_.pop_front();
        }
    }
    return result;
}

std::optional<HandOver> HandOverFifo::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty())
        return std::nullopt;
    return take_front();
}

std::optional<HandOver> HandOverFifo::take_client(ClientId client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (!items_.empty() && items_.front().client < client)
        items_.pop_front();
    if (items_.empty() || items_.front().client != client)
        return std::nullopt;
    return take_front();
}

bool HandOverFifo::remove(const SocketPtr &socket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto item = items_.begin(); item != items_.end(); ++item) {
        if (const auto *queued = std::get_if<SocketPtr>(&item->item); queued && *queued == socket) {
            items_.erase(item);
            return true;
        }
    }
    return false;
}

void HandOverFifo::close_all()
{
    std::deque<Queued> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued.swap(items_);
    }
    for (const Queued &item : queued) {
        if (auto *socket = std::get_if<SocketPtr>(&item.item); socket && *socket)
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
    std::deque<Item> copy;
    for (const Queued &queued : items_)
        copy.push_back(queued.item);
    return copy;
}

} // namespace tessary
