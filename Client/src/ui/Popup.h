#pragma once

#include <future>
#include <string>

namespace velto {

/// Shows a notice on a thread of its own and returns at once. The texts are UTF-8 or GBK, and are cut to 255 bytes.
/// Where no window can be had, the notice goes to standard error. The result is ready when the notice has gone;
/// nobody need keep it or wait for it.
std::future<void> ShowPopupMessage(const std::string& title, const std::string& text);

/// The life of one notice. Gives 0.
int Popup_Thread_Proc(const std::string& title, const std::string& text);

}  // namespace velto
