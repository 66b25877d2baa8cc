#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "base/Time.h"
#include "ui/NoticeText.h"
#include "ui/Popup.h"

namespace velto {
namespace {

std::string Repeated(const std::string& text, int count) {
    std::string result;
    while (count-- > 0) result += text;
    return result;
}

std::string StandardErrorOf(const std::string& title, const std::string& text) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowPopupMessage(title, text).wait_for(20s), std::future_status::ready);
    return testing::internal::GetCapturedStderr();
}

TEST(NoticeText, IsUtf8WhenValidAndElseGbk) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Größe 提示 😀", "Größe 提示 😀"},
        {"\xCC\xE1\xCA\xBE", "提示"},
        {"\xC1\xAA", "联"},  // has the shape of UTF-8, but is an over-long form
        {"\xED\xA0\x80"
         "a",
         "頎€a"},  // a surrogate
        {"a\xFFz", "a?z"},
        {"\xCC\xE1\xCA", "提"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(ToUtf8(bytes), shown);
}

TEST(Popup, WithoutADisplayGoesToStandardErrorCutTo255Bytes) {
    EXPECT_EQ(StandardErrorOf("\xCC\xE1\xCA\xBE", "100%s"), "提示: 100%s\n");
    EXPECT_EQ(StandardErrorOf(Repeated("t", 300), Repeated("x", 255)),
              Repeated("t", 255) + ": " + Repeated("x", 255) + "\n");
    // The 255th byte is half a character in both.
    EXPECT_EQ(StandardErrorOf(Repeated("é", 150), Repeated("\xCC\xE1", 150)),
              Repeated("é", 127) + ": " + Repeated("提", 127) + "\n");
}

TEST(Popup, AStandardErrorThatNobodyReadsNeitherStopsNorEndsTheHost) {
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    const std::string filling(fcntl(ends[1], F_GETPIPE_SZ), 'x');
    ASSERT_EQ(write(ends[1], filling.data(), filling.size()), std::ssize(filling));
    const int standardError = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);

    const auto notice = ShowPopupMessage("title", "text");
    EXPECT_EQ(notice.wait_for(0s), std::future_status::timeout);
    close(ends[0]);
    EXPECT_EQ(notice.wait_for(20s), std::future_status::ready);
    dup2(standardError, STDERR_FILENO);
}

}  // namespace
}  // namespace velto
