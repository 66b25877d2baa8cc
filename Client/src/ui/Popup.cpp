#include "ui/Popup.h"

#include <cstdio>
#include <memory>

#include "base/Time.h"
#include "platform/Thread.h"
#include "ui/CMsgWin.h"
#include "ui/NoticeText.h"

namespace velto {
namespace {

constexpr std::size_t kMaxTextBytes = 255;
constexpr auto kStandardErrorPatience = 500ms;

}  // namespace

std::future<void> ShowPopupMessage(const std::string& title, const std::string& text) {
    const auto ended = std::make_shared<std::promise<void>>();
    std::future<void> result = ended->get_future();
    std::thread thread =
        platform::CreateThread([ended, title = CutText(title, kMaxTextBytes), text = CutText(text, kMaxTextBytes)] {
            Popup_Thread_Proc(title, text);
            ended->set_value();
        });
    if (!thread.joinable()) return result;
    thread.detach();

    // A host without a display is likely to exit on the refusal, so let the line be written first. It is still the
    // thread that writes it: a pipe that is full or broken must not stop or end the host.
    if (!platform::HasDisplay()) result.wait_for(kStandardErrorPatience);
    return result;
}

int Popup_Thread_Proc(const std::string& title, const std::string& text) {
    CMsgWin notice(title, text);
    notice.CreatePopup();
    if (notice.HasWindow()) {
        notice.ShowUntilClosed();
    } else {
        std::fprintf(stderr, "%s: %s\n", ToUtf8(title).c_str(), ToUtf8(text).c_str());
    }
    return 0;
}

}  // namespace velto
