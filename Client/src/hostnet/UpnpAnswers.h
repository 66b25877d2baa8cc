#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Reads what a UPnP gateway sends. Nothing here touches the network.
namespace velto {

/// Splits "scheme://host[:port]/path". False without a path, and for a URL that holds a line break.
bool SplitHttpUrl(std::string_view url, std::string& host, std::uint16_t& port, std::string& path);

bool IsSuccessAnswer(std::string_view answer);
/// Whether an HTTP answer has a Content-Length and a body of at least that length, or a chunked body up to its end.
bool IsCompleteAnswer(std::string_view answer);
/// Replaces a chunked body by the bytes of its chunks, of those that arrived whole or in part, up to the first
/// malformed line. Leaves any other answer, and the headers, as they are.
void DecodeChunkedBody(std::string& answer);

/// Where an answer to the search says that the device's description is.
std::optional<std::string> FindDescriptionUrl(std::string_view searchAnswer);

struct WanService {
    std::string type;
    std::string controlUrl;
};

// These two take a whole HTTP answer. When they give nothing, `error` says what the answer lacks.

/// The gateway's first IP or PPP connection service.
std::optional<WanService> FindWanService(const std::string& description, const std::string& descriptionUrl,
                                         std::string& error);
/// An answer to GetGenericPortMappingEntry, as a line of UPNPMappingResult.
std::optional<std::string> ReadMappingLine(const std::string& answer, std::string& error);

}  // namespace velto
