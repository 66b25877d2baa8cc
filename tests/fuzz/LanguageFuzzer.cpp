// A language file, through both of its readers, and its texts on their way into a notice.

#include <gtest/gtest.h>

#include "Fuzzer.h"
#include "config/UiText.h"
#include "support/Sandbox.h"
#include "ui/NoticeText.h"

namespace velto::test {

void Fuzz(std::string_view input) {
    constexpr std::size_t kRoom = 20;
    static const std::string path = GetLanguageFilePath();
    WriteFile(path, input);

    LoadUITextStore(path);
    for (const std::string& text : {GetUIText("Title_Error", "Error"), ReadLanguageString("OTHER", "Prompt", "Note")}) {
        const std::string cut = CutText(text, kRoom);
        EXPECT_LE(cut.size(), kRoom);
        const std::string shown = ToUtf8(cut);
        EXPECT_EQ(ToUtf8(shown), shown) << "what is drawn must be valid UTF-8";
    }
    DropUITextStore();
}

}  // namespace velto::test
