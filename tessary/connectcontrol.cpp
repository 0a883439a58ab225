#include "tessary/connectcontrol.h"

#include "tessary/socket.h"

#include <utility>

namespace tessary {

namespace {
thread_local ConnectControl *t_current = nullptr;
} // namespace

void ConnectControl::abort()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    // Shutting the socket down wakes the connect; the socket stays valid until end().
    if (connecting_)
        connecting_->close();
}

bool ConnectControl::aborted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

bool ConnectControl::begin(Socket *sock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_)
        return false;
    connecting_ = sock;
    return true;
}

void ConnectControl::end()
{
    std::lock_guard<std::mutex> lock(mutex_);
    connecting_ = nullptr;
}

ConnectScope::ConnectScope(std::shared_ptr<ConnectControl> control)
    : control_(std::move(control)),
      previous_(t_current)
{
    t_current = control_.get();
}

ConnectScope::~ConnectScope() { t_current = previous_; }

ConnectControl *ConnectScope::current() { return t_current; }

} // namespace tessary
