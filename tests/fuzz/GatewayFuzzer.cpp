// What a UPnP gateway sends, read as an answer to the search, as a description and as an entry of its mapping list.

#include <gtest/gtest.h>

#include "Fuzzer.h"
#include "hostnet/UpnpAnswers.h"

namespace velto::test {
namespace {

/// The pieces go into a request, to which the gateway must not be able to add lines.
void Split(const std::string& url) {
    std::string host;
    std::string path;
    std::uint16_t port = 0;
    if (SplitHttpUrl(url, host, port, path)) EXPECT_EQ((host + path).find_first_of("\r\n"), std::string::npos);
}

}  // namespace

void Fuzz(std::string_view input) {
    IsCompleteAnswer(input);
    const std::string url = FindDescriptionUrl(input).value_or("http://192.168.1.1:5431/description");
    Split(url);

    const std::string answer(input);
    std::string error;
    const auto service = FindWanService(answer, url, error);
    EXPECT_EQ(service.has_value(), error.empty());
    if (service) Split(service->controlUrl);

    error.clear();
    const auto line = ReadMappingLine(answer, error);
    EXPECT_EQ(line.has_value(), error.empty());
}

}  // namespace velto::test
