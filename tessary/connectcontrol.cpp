#include "tessary/connectcontrol.h"

#include <utility>

namespace tessary {

namespace {
thread_local ConnectControl *t_current = nullptr;
} // namespace

void ConnectControl::abort()
{
    aborted_.store(true);
    // Never taken back: every later wait sees the abort too.
    wake_.signal();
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
