// The bytes of the notice's skin.

#include <gtest/gtest.h>

#include "Fuzzer.h"
#include "ui/Skin.h"

namespace velto::test {

void Fuzz(std::string_view input) {
    const auto bitmap = DecodeBmp(input);
    if (!bitmap) return;
    // The window draws as many pixels as the sides say.
    EXPECT_GT(bitmap->width, 0);
    EXPECT_GT(bitmap->height, 0);
    EXPECT_EQ(std::ssize(bitmap->pixels), bitmap->width * bitmap->height);
}

}  // namespace velto::test
