#pragma once

#include <functional>
#include <utility>

namespace tessary {

// Calls its function when it goes out of scope, however that happens (a return, a failure).
class AtScopeEnd final {
public:
    explicit AtScopeEnd(std::function<void()> call) : call_(std::move(call)) { }
    ~AtScopeEnd() { call_(); }
    AtScopeEnd(const AtScopeEnd &) = delete;
    AtScopeEnd &operator=(const AtScopeEnd &) = delete;

private:
    std::function<void()> call_;
};

} // namespace tessary
