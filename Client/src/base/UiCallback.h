#pragma once

#include <string>

#include "velto/velto.h"

namespace velto {

/// Fills the process's one slot; null empties it.
void SetUIMessageCallback(UIMessageCallback callback);

/// Hands a notice to the front end on this thread, when it has set a callback.
void NotifyUser(const std::string& title, const std::string& text);

/// Whether this thread is inside a call into the front end, so that library code lies below it on the stack.
bool InsideFrontEndCall();

/// Marks a call into the front end for as long as it lives.
class FrontEndCall {
public:
    FrontEndCall();
    FrontEndCall(const FrontEndCall&) = delete;
    FrontEndCall& operator=(const FrontEndCall&) = delete;
    ~FrontEndCall();
};

}  // namespace velto
