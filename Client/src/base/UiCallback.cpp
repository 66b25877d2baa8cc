#include "base/UiCallback.h"

#include <atomic>

#include "base/Contain.h"

namespace velto {
namespace {

std::atomic<UIMessageCallback> slot{nullptr};
thread_local int frontEndDepth = 0;

}  // namespace

void SetUIMessageCallback(UIMessageCallback callback) {
    slot = callback;
}

void NotifyUser(const std::string& title, const std::string& text) {
    if (const UIMessageCallback callback = slot) {
        const FrontEndCall call;
        Contain([&] { callback(title.c_str(), text.c_str()); });
    }
}

bool InsideFrontEndCall() {
    return frontEndDepth > 0;
}

FrontEndCall::FrontEndCall() {
    ++frontEndDepth;
}

FrontEndCall::~FrontEndCall() {
    --frontEndDepth;
}

}  // namespace velto
