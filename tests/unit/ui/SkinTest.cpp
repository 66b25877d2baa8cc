#include <gtest/gtest.h>

#include <climits>

#include "support/BmpFile.h"
#include "ui/Skin.h"

namespace velto {
namespace {

using test::BmpFile;
using test::LittleEndian;

constexpr platform::Color R = 0xFF0000, G = 0x00FF00, B = 0x0000FF;

std::string Hex(std::string_view digits) {
    std::string bytes;
    for (std::size_t at = digits.find_first_not_of(' '); at < digits.size();
         at = digits.find_first_not_of(' ', at + 2)) {
        bytes += static_cast<char>(std::stoi(std::string(digits.substr(at, 2)), nullptr, 16));
    }
    return bytes;
}

std::string Patched(std::string bytes, std::size_t at, const std::string& patch) {
    return bytes.replace(at, patch.size(), patch);
}

const std::string kPalette = Hex("0000ff00 00ff0000 ff000000");
const std::string kRows24 = Hex("ff0000 ff0000 0000ff 000000   0000ff 00ff00 ff0000 000000");

struct Sample {
    const char* name;
    std::string bytes;
    std::vector<platform::Color> pixels{R, G, B, B, B, R};
};

/// Each is 3 x 2.
std::vector<Sample> Samples() {
    return {
        {"24 bits", BmpFile{3, 2, 24, 0, "", kRows24}.Bytes()},
        {"top down", BmpFile{3, -2, 24, 0, "", kRows24}.Bytes(), {B, B, R, R, G, B}},
        {"32 bits", BmpFile{3, 2, 32, 0, "", Hex("ff000080 ff000000 0000ffff 0000ff00 00ff0000 ff000000")}.Bytes()},
        {"16 bits", BmpFile{3, 2, 16, 0, "", Hex("1f00 1f00 007c 0000 007c e003 1f00 0000")}.Bytes()},
        {"masks",
         BmpFile{3, 2, 16, 3, Hex("00f80000 e0070000 1f000000"), Hex("1f00 1f00 00f8 0000 00f8 e007 1f00 0000")}
             .Bytes()},
        {"empty masks", BmpFile{3, 2, 16, 3, std::string(12, '\0'), std::string(16, 'x')}.Bytes(), {0, 0, 0, 0, 0, 0}},
        {"8 bits", BmpFile{3, 2, 8, 0, kPalette, Hex("02020000 00010200")}.Bytes()},
        {"beyond the palette", BmpFile{3, 2, 8, 0, kPalette, Hex("ff030000 00010200")}.Bytes(), {R, G, B, 0, 0, R}},
        {"4 bits", BmpFile{3, 2, 4, 0, kPalette, Hex("22000000 01200000")}.Bytes()},
        {"1 bit", BmpFile{3, 2, 1, 0, kPalette.substr(0, 8), Hex("c0000000 20000000")}.Bytes(), {R, R, G, G, G, R}},
        {"8-bit runs", BmpFile{3, 2, 8, 1, kPalette, Hex("0202 0100 0000 0003 00010200 0001")}.Bytes()},
        {"4-bit runs", BmpFile{3, 2, 4, 2, kPalette, Hex("0321 0000 0003 0120 0001")}.Bytes(), {R, G, B, B, G, B}},
        {"runs that skip and overshoot",
         BmpFile{3, 2, 8, 1, kPalette, Hex("0002 0100 ff02 0000 0101 0002 ffff ff01 0001")}.Bytes(),
         {G, R, R, R, B, B}},
        {"oldest header", Hex("424d 32000000 00000000 1a000000  0c000000 0300 0200 0100 1800") + kRows24},
        {"longer header", Patched(BmpFile{3, 2, 24, 0, std::string(84, '\0'), kRows24}.Bytes(), 14, LittleEndian(124))},
    };
}

TEST(Skin, ReadsEveryPixelFormat) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const auto image = DecodeBmp(sample.bytes);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        EXPECT_EQ(image->pixels, sample.pixels);
    }
}

TEST(Skin, RefusesAFileCutAnywhere) {
    for (const Sample& sample : Samples()) {
        for (std::size_t length = 0; length < sample.bytes.size(); ++length) {
            EXPECT_FALSE(DecodeBmp(sample.bytes.substr(0, length))) << sample.name << ", " << length << " bytes";
        }
    }
}

TEST(Skin, RefusesMalformedHeaders) {
    const std::string good = BmpFile{3, 2, 24, 0, "", kRows24}.Bytes();
    const std::pair<const char*, std::string> cases[] = {
        {"signature", Patched(good, 0, "PK")},
        {"pixels beyond the end", Patched(good, 10, LittleEndian(UINT_MAX))},
        {"pixels inside the header", Patched(good, 10, LittleEndian(20))},
        {"short header", Patched(good, 14, LittleEndian(20))},
        {"endless header", Patched(good, 14, LittleEndian(UINT_MAX))},
        {"no width", Patched(good, 18, LittleEndian(0))},
        {"negative width", Patched(good, 18, LittleEndian(-3))},
        {"least height", Patched(good, 22, LittleEndian(INT_MIN))},
        {"no bits", Patched(good, 28, LittleEndian(0, 2))},
        {"runs of 24 bits", Patched(good, 30, LittleEndian(1))},
        {"unknown compression", Patched(good, 30, LittleEndian(4))},
        {"no palette", BmpFile{3, 2, 8, 0, "", std::string(2000, '\0')}.Bytes()},
        {"gigabytes from two bytes", BmpFile{30000, 30000, 8, 1, kPalette, Hex("0001")}.Bytes()},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(DecodeBmp(bytes)) << name;
}

}  // namespace
}  // namespace velto
