#include "hostnet/UpnpAnswers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>

#include "base/Text.h"
#include "hostnet/XMLNode.h"

namespace velto {
namespace {

constexpr auto kNowhere = std::string_view::npos;
constexpr std::string_view kHttpScheme = "http://";
constexpr std::uint16_t kHttpPort = 80;

constexpr std::string_view kWanIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view kWanPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

/// A device on the way from the description's root to the connection services, and its list that leads on.
struct DeviceLevel {
    std::string_view type;
    std::string_view list;
    std::string_view noDeviceError;
    std::string_view noListError;
};

constexpr std::array<DeviceLevel, 3> kDeviceLevels{{
    {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", "deviceList",
     "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n",
     " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
    {"urn:schemas-upnp-org:device:WANDevice:1", "deviceList",
     "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n",
     " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
    {"urn:schemas-upnp-org:device:WANConnectionDevice:1", "serviceList",
     "Fail to find device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n",
     " Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n"},
}};

std::nullopt_t Fail(std::string& error, std::string_view text) {
    error = text;
    return std::nullopt;
}

std::nullopt_t FailForLackOf(std::string& error, const char* element) {
    return Fail(error, Format("Fail to get mapping info from response data.(NO \"%s\" node.)\n", element));
}

bool Contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != kNowhere;
}

std::string ChildText(const XMLNode& element, std::string_view name) {
    return OrEmpty(element.ChildByName(name).TextAt());
}

/// The first child of that name whose own child `typeName` holds one of the types.
XMLNode FindByType(const XMLNode& list, std::string_view name, std::string_view typeName,
                   std::initializer_list<std::string_view> types) {
    for (int position = 0;;) {
        XMLNode child = list.NextChildByName(name, &position);
        if (child.IsNull() || std::count(types.begin(), types.end(), ChildText(child, typeName)) != 0) return child;
    }
}

/// Empty when neither the description nor its URL gives one.
std::string BaseUrl(const XMLNode& root, const std::string& descriptionUrl) {
    if (const char* stated = root.ChildByName("URLBase").TextAt()) return stated;
    const auto path = descriptionUrl.find('/', kHttpScheme.size());
    return path != kNowhere ? descriptionUrl.substr(0, path) : "";
}

std::optional<XMLNode> FindServiceList(XMLNode list, std::string& error) {
    for (const DeviceLevel& level : kDeviceLevels) {
        const XMLNode device = FindByType(list, "device", "deviceType", {level.type});
        if (device.IsNull()) return Fail(error, level.noDeviceError);
        list = device.ChildByName(level.list);
        if (list.IsNull()) return Fail(error, level.noListError);
    }
    return list;
}

constexpr std::string_view kHeadersEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

/// The value of a header named in capitals, in capitals, up to its line's end. The headers include the status line.
std::optional<std::string> HeaderValue(std::string headers, std::string_view name) {
    UpperCaseString(headers);
    const std::string key = std::string(kLineEnd) + std::string(name) + ":";
    const auto header = headers.find(key);
    if (header == kNowhere) return std::nullopt;
    const auto value = header + key.size();
    return headers.substr(value, headers.find(kLineEnd, value) - value);
}

std::optional<std::size_t> ContentLength(const std::string& headers) {
    const auto text = HeaderValue(headers, "CONTENT-LENGTH");
    const auto value = text ? text->find_first_not_of(" \t") : kNowhere;
    if (value == kNowhere) return std::nullopt;

    std::size_t length = 0;
    if (std::from_chars(&(*text)[value], text->data() + text->size(), length).ec != std::errc()) return std::nullopt;
    return length;
}

bool IsChunked(const std::string& headers) {
    const auto coding = HeaderValue(headers, "TRANSFER-ENCODING");
    return coding && Contains(*coding, "CHUNKED");
}

struct Chunks {
    std::string bytes;
    bool complete = false;
};

/// What a chunked body holds so far, up to anything malformed in it.
Chunks ReadChunks(std::string_view body) {
    Chunks chunks;
    for (;;) {
        const auto sizeEnd = body.find(kLineEnd);
        if (sizeEnd == kNowhere) return chunks;
        // Whatever follows the size on its line is an extension, which nobody here asks for.
        std::size_t size = 0;
        if (std::from_chars(body.data(), body.data() + sizeEnd, size, 16).ec != std::errc()) return chunks;
        body.remove_prefix(sizeEnd + kLineEnd.size());

        if (size == 0) {
            chunks.complete = body.starts_with(kLineEnd) || Contains(body, kHeadersEnd);
            return chunks;
        }
        chunks.bytes.append(body.substr(0, size));
        if (body.size() < size || !body.substr(size).starts_with(kLineEnd)) return chunks;
        body.remove_prefix(size + kLineEnd.size());
    }
}

/// The base of a relative control URL goes in front of it as it stands, but a slash at the end of the one and at the
/// start of the other is one slash: a router may compare the path of a request exactly.
std::string JoinedUrl(std::string_view base, std::string_view path) {
    if (base.ends_with('/') && path.starts_with('/')) base.remove_suffix(1);
    return std::string(base).append(path);
}

}  // namespace

bool SplitHttpUrl(std::string_view url, std::string& host, std::uint16_t& port, std::string& path) {
    // The pieces go into a request. With line breaks, the URL's author could add lines of his own to it.
    if (url.find_first_of("\r\n") != kNowhere) return false;

    constexpr std::string_view kSchemeEnd = "://";
    const auto schemeEnd = url.find(kSchemeEnd);
    if (schemeEnd == kNowhere) return false;
    url.remove_prefix(schemeEnd + kSchemeEnd.size());
    const auto slash = url.find('/');
    if (slash == kNowhere) return false;

    const std::string_view authority = url.substr(0, slash);
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == kNowhere ? kHttpPort : static_cast<std::uint16_t>(DecimalValue(authority.substr(colon + 1)));
    path = url.substr(slash);
    return true;
}

bool IsSuccessAnswer(std::string_view answer) {
    return Contains(answer, "200 OK");
}

bool IsCompleteAnswer(std::string_view answer) {
    const auto headersEnd = answer.find(kHeadersEnd);
    if (headersEnd == kNowhere) return false;
    const std::string headers(answer.substr(0, headersEnd));
    const std::string_view body = answer.substr(headersEnd + kHeadersEnd.size());
    // A chunked answer ends with its last chunk, whatever length it may also state.
    if (IsChunked(headers)) return ReadChunks(body).complete;
    const auto length = ContentLength(headers);
    return length && body.size() >= *length;
}

void DecodeChunkedBody(std::string& answer) {
    const auto headersEnd = answer.find(kHeadersEnd);
    if (headersEnd == kNowhere || !IsChunked(answer.substr(0, headersEnd))) return;
    const auto bodyStart = headersEnd + kHeadersEnd.size();
    answer.replace(bodyStart, kNowhere, ReadChunks(std::string_view(answer).substr(bodyStart)).bytes);
}

std::optional<std::string> FindDescriptionUrl(std::string_view searchAnswer) {
    const auto start = searchAnswer.find(kHttpScheme);
    const auto end = searchAnswer.find('\r', start);
    if (!IsSuccessAnswer(searchAnswer) || end == kNowhere) return std::nullopt;
    return std::string(searchAnswer.substr(start, end - start));
}

std::optional<WanService> FindWanService(const std::string& description, const std::string& descriptionUrl,
                                         std::string& error) {
    // The HTTP headers become a text of the document root, which nothing reads.
    const XMLNode root = XMLNode::ParseText(description.c_str(), "root");
    if (root.IsNull()) {
        return Fail(error, "The device descripe XML file is not a valid XML file. Cann't find root element.\n");
    }
    const std::string baseUrl = BaseUrl(root, descriptionUrl);
    if (baseUrl.empty()) return Fail(error, "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n");

    const auto services = FindServiceList(root, error);
    if (!services) return std::nullopt;
    const XMLNode service = FindByType(*services, "service", "serviceType", {kWanIpService, kWanPppService});
    if (service.IsNull()) return Fail(error, "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n");

    const std::string type = ChildText(service, "serviceType");
    const std::string url = ChildText(service, "controlURL");
    if (url.empty()) return Fail(error, Format("Fail to find controlURL of service \"%s\"\n", type.c_str()));
    return WanService{type, Contains(url, kHttpScheme) || Contains(url, "HTTP://") ? url : JoinedUrl(baseUrl, url)};
}

std::optional<std::string> ReadMappingLine(const std::string& answer, std::string& error) {
    // Prefixes are part of a name here: an envelope under any other prefix, such as "s", is not found.
    constexpr const char* kEnvelope = "SOAP-ENV:Envelope";
    XMLNode entry = XMLNode::ParseText(answer.c_str(), kEnvelope);
    if (entry.IsNull()) return FailForLackOf(error, kEnvelope);
    for (const char* inner : {"SOAP-ENV:Body", "u:GetGenericPortMappingEntryResponse"}) {
        entry = entry.ChildByName(inner);
        if (entry.IsNull()) return FailForLackOf(error, inner);
    }

    constexpr std::array kFields{"NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
                                 "NewPortMappingDescription"};
    std::array<const char*, kFields.size()> texts{};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const XMLNode field = entry.ChildByName(kFields[i]);
        if (field.IsNull()) return FailForLackOf(error, kFields[i]);
        texts[i] = OrEmpty(field.TextAt());
    }
    const auto [externalPort, protocol, internalPort, client, description] = texts;
    return Format("%s/%s[%s]-->%s:%s\r\n", externalPort, protocol, description, client, internalPort);
}

}  // namespace velto
