#include "ui/Skin.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

using platform::Bitmap;
using platform::Color;

constexpr std::int64_t kMaxSide = 2048;
constexpr std::uintmax_t kMaxFileBytes = 32 << 20;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kCoreHeaderBytes = 12;
constexpr std::size_t kInfoHeaderBytes = 40;

enum Compression : std::uint32_t { kPlain = 0, kRuns8 = 1, kRuns4 = 2, kBitFields = 3 };
enum RunEscape : std::uint32_t { kEndOfLine = 0, kEndOfImage = 1, kSkip = 2 };

/// Reads from the front. Past the end it gives zeros and nothing, and remembers that.
class Reader {
public:
    Reader(std::string_view bytes, std::size_t start) : rest_(bytes) { Take(start); }

    bool Failed() const { return failed_; }

    std::string_view Take(std::size_t count) {
        failed_ = failed_ || count > rest_.size();
        if (failed_) return {};
        const std::string_view taken = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return taken;
    }

    /// Lowest byte first.
    std::uint32_t Number(std::size_t length) {
        std::uint32_t value = 0;
        int shift = 0;
        for (const unsigned char byte : Take(length)) {
            value |= std::uint32_t{byte} << shift;
            shift += 8;
        }
        return value;
    }

private:
    std::string_view rest_;
    bool failed_ = false;
};

struct Header {
    std::size_t pixelsStart = 0;
    std::size_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = kPlain;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 3> masks{0xFF0000, 0x00FF00, 0x0000FF};
    std::array<Color, 256> palette{};

    bool IsCore() const { return size == kCoreHeaderBytes; }
    bool HasPalette() const { return bits <= 8; }
    bool HasRuns() const { return compression == kRuns8 || compression == kRuns4; }
};

void ReadInfoFields(Reader& reader, Header& header) {
    header.compression = reader.Number(4);
    reader.Take(12);  // the image's size in bytes and its resolution
    header.colorsUsed = reader.Number(4);
    reader.Take(4);  // how many colours are important
    if (header.compression == kBitFields) {
        for (auto& mask : header.masks) mask = reader.Number(4);
    } else if (header.bits == 16) {
        header.masks = {0x7C00, 0x03E0, 0x001F};
    }
}

bool IsKnownFormat(const Header& header) {
    const auto bits = header.bits;
    switch (header.compression) {
        case kPlain:
            return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case kRuns8:
            return bits == 8 && !header.topDown;
        case kRuns4:
            return bits == 4 && !header.topDown;
        case kBitFields:
            return bits == 16 || bits == 32;
        default:
            return false;
    }
}

bool HasUsableSize(const Header& header) {
    return header.width > 0 && header.width <= kMaxSide && header.height > 0 && header.height <= kMaxSide;
}

/// Entries that the file does not give are black.
bool ReadPalette(std::string_view bytes, Header& header) {
    const std::uint32_t most = 1U << header.bits;
    const std::uint32_t count = header.colorsUsed == 0 ? most : std::min(header.colorsUsed, most);
    Reader reader(bytes.substr(0, header.pixelsStart), kFileHeaderBytes + header.size);
    for (std::uint32_t index = 0; index < count; ++index) {
        header.palette[index] = reader.Number(header.IsCore() ? 3 : 4) & 0xFFFFFF;
    }
    return !reader.Failed();
}

std::optional<Header> ReadHeader(std::string_view bytes) {
    Reader reader(bytes, 0);
    if (reader.Take(2) != "BM") return std::nullopt;
    reader.Take(8);  // the file's size, which many writers get wrong, and two reserved words

    Header header;
    header.pixelsStart = reader.Number(4);
    header.size = reader.Number(4);
    if (!header.IsCore() && header.size < kInfoHeaderBytes) return std::nullopt;
    const std::size_t sideBytes = header.IsCore() ? 2 : 4;
    header.width = static_cast<std::int32_t>(reader.Number(sideBytes));
    header.height = static_cast<std::int32_t>(reader.Number(sideBytes));
    header.topDown = header.height < 0;
    header.height = std::abs(header.height);
    const std::uint32_t planes = reader.Number(2);
    header.bits = reader.Number(2);
    if (!header.IsCore()) ReadInfoFields(reader, header);

    if (reader.Failed() || planes != 1 || !IsKnownFormat(header) || !HasUsableSize(header)) return std::nullopt;
    if (header.pixelsStart < kFileHeaderBytes + header.size) return std::nullopt;
    if (header.HasPalette() && !ReadPalette(bytes, header)) return std::nullopt;
    return header;
}

/// The palette index at a position of bytes that hold one, two or eight each, the first in the highest bits.
std::uint8_t IndexAt(std::string_view packed, std::size_t position, std::uint32_t bits) {
    const auto byte = static_cast<std::uint8_t>(packed[position * bits / 8]);
    return byte >> (8 - bits - position * bits % 8) & ((1U << bits) - 1);
}

Color ColorFromMasks(std::uint32_t pixel, const Header& header) {
    Color color = 0;
    for (const std::uint32_t mask : header.masks) {
        color = color << 8 | (mask == 0 ? 0 : static_cast<Color>(std::uint64_t{pixel & mask} * 0xFF / mask));
    }
    return color;
}

Color ColorAt(std::string_view row, std::size_t x, const Header& header) {
    if (header.HasPalette()) return header.palette[IndexAt(row, x, header.bits)];
    const std::size_t length = header.bits / 8;
    return ColorFromMasks(Reader(row, x * length).Number(length), header);
}

Bitmap FilledImage(const Header& header, Color color) {
    return {static_cast<int>(header.width), static_cast<int>(header.height),
            std::vector<Color>(header.width * header.height, color)};
}

/// Rows count in the order of the file. A pixel outside the image is dropped.
void SetPixel(Bitmap& image, const Header& header, std::int64_t x, std::int64_t row, Color color) {
    if (x >= header.width || row >= header.height) return;
    image.pixels[(header.topDown ? row : header.height - 1 - row) * header.width + x] = color;
}

std::optional<Bitmap> DecodeRows(Reader reader, const Header& header) {
    const std::size_t stride = (header.width * header.bits + 31) / 32 * 4;
    const std::string_view rows = reader.Take(stride * header.height);
    if (reader.Failed()) return std::nullopt;

    Bitmap image = FilledImage(header, 0);
    for (int row = 0; row < image.height; ++row) {
        const std::string_view bytes = rows.substr(row * stride, stride);
        for (int x = 0; x < image.width; ++x) SetPixel(image, header, x, row, ColorAt(bytes, x, header));
    }
    return image;
}

std::optional<Bitmap> DecodeRuns(Reader reader, const Header& header) {
    Bitmap image = FilledImage(header, header.palette[0]);
    std::int64_t x = 0;
    std::int64_t row = 0;
    // Writes that many pixels, going round the packed ones as often as it takes.
    const auto write = [&](std::size_t count, std::string_view packed) {
        const std::size_t held = packed.size() * 8 / header.bits;
        for (std::size_t done = 0; done < count && held > 0; ++done) {
            SetPixel(image, header, x++, row, ColorAt(packed, done % held, header));
        }
    };

    while (true) {
        if (const std::uint32_t repeats = reader.Number(1); repeats > 0) {
            write(repeats, reader.Take(1));
            continue;
        }
        const std::uint32_t escape = reader.Number(1);
        if (reader.Failed()) return std::nullopt;
        if (escape == kEndOfImage) return image;
        if (escape == kEndOfLine) {
            x = 0;
            ++row;
        } else if (escape == kSkip) {
            x += reader.Number(1);
            row += reader.Number(1);
        } else {
            write(escape, reader.Take((escape * header.bits + 15) / 16 * 2));  // single pixels, padded to words
        }
    }
}

}  // namespace

std::string GetSkinsDir() {
    return Format("%s//skins//", GetExeDirectory().c_str());
}

std::optional<Bitmap> DecodeBmp(std::string_view bytes) {
    const auto header = ReadHeader(bytes);
    if (!header) return std::nullopt;
    const Reader pixels(bytes, header->pixelsStart);
    return header->HasRuns() ? DecodeRuns(pixels, *header) : DecodeRows(pixels, *header);
}

std::optional<Bitmap> LoadSkin(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileBytes) return std::nullopt;

    std::string bytes(size, '\0');
    if (!std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return DecodeBmp(bytes);
}

}  // namespace velto
