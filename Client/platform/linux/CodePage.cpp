#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

constexpr std::size_t kMaxUtf8BytesPerByte = 3;

std::string AsciiOnly(std::string text) {
    std::ranges::replace_if(
        text, [](unsigned char byte) { return byte >= 0x80; }, '?');
    return text;
}

}  // namespace

std::string GbkToUtf8(std::string_view text) {
    std::string source(text);
    std::string result(source.size() * kMaxUtf8BytesPerByte, '\0');
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (reinterpret_cast<std::intptr_t>(converter) == -1) return AsciiOnly(source);

    char* in = source.data();
    char* out = result.data();
    std::size_t inLeft = source.size();
    std::size_t outLeft = result.size();
    while (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) && errno == EILSEQ) {
        *in = '?';
    }
    iconv_close(converter);
    result.resize(result.size() - outLeft);
    return result;
}

}  // namespace platform
