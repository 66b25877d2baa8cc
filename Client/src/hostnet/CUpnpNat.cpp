#include "hostnet/CUpnpNat.h"

#include <cstdio>
#include <utility>

#include "base/Address.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "base/Time.h"
#include "hostnet/UpnpState.h"
#include "platform/BlockingSockets.h"
#include "platform/Sockets.h"

namespace velto {
namespace {

constexpr std::size_t kReadBytes = 102400;
constexpr char kSearchGroup[] = "239.255.255.250";
constexpr std::uint16_t kSearchPort = 1900;

constexpr char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "Man: \"ssdp:discover\"\r\n"
    "MX: 2\r\n\r\n";

constexpr char kDescriptionRequest[] = "GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n";

constexpr char kSoapHeader[] =
    "POST %s HTTP/1.1\r\n"
    "HOST: %s:%u\r\n"
    "SOAPACTION:\"%s#%s\"\r\n"
    "CONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\n"
    "Content-Length: %d \r\n\r\n";

constexpr char kSoapEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
    "<s:Body>\r\n"
    "<u:%s xmlns:u=\"%s\">\r\n"
    "%s</u:%s>\r\n"
    "</s:Body>\r\n"
    "</s:Envelope>\r\n";

constexpr char kAddArguments[] =
    "<NewRemoteHost></NewRemoteHost>\r\n"
    "<NewExternalPort>%u</NewExternalPort>\r\n"
    "<NewProtocol>%s</NewProtocol>\r\n"
    "<NewInternalPort>%u</NewInternalPort>\r\n"
    "<NewInternalClient>%s</NewInternalClient>\r\n"
    "<NewEnabled>1</NewEnabled>\r\n"
    "<NewPortMappingDescription>%s</NewPortMappingDescription>\r\n"
    "<NewLeaseDuration>0</NewLeaseDuration>\r\n";

constexpr char kDeleteArguments[] =
    "<NewRemoteHost></NewRemoteHost>\r\n"
    "<NewExternalPort>%u</NewExternalPort>\r\n"
    "<NewProtocol>%s</NewProtocol>\r\n";

constexpr char kEntryArguments[] =
    "<NewPortMappingIndex>%i</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>\r\n"
    "<NewExternalPort></NewExternalPort>\r\n"
    "<NewProtocol></NewProtocol>\r\n"
    "<NewInternalPort></NewInternalPort>\r\n"
    "<NewInternalClient></NewInternalClient>\r\n"
    "<NewEnabled>1</NewEnabled>\r\n"
    "<NewPortMappingDescription></NewPortMappingDescription>\r\n"
    "<NewLeaseDuration></NewLeaseDuration>\r\n";

bool IsWantedResponder(in_addr_t sender) {
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    return state.responderFilter == 0 || state.responderFilter == sender;
}

std::optional<std::string> AwaitDescriptionUrl(platform::Handle socket, int attempts) {
    std::vector<char> buffer(kReadBytes);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto datagram = platform::Receive(socket, buffer);
        if (!datagram) break;
        if (!IsWantedResponder(datagram.value.sender)) continue;
        if (auto url = FindDescriptionUrl({buffer.data(), datagram.value.size})) return url;
    }
    return std::nullopt;
}

enum class AnswerEnd { Ended, TimedOut, TooLong };

/// The requests do not ask the router to close the connection, so an answer also ends with its stated length.
AnswerEnd ReadAnswer(platform::Handle socket, std::string& answer) {
    std::vector<char> buffer(kReadBytes);
    const ACE_Time_Value start = platform::Now();
    while (!IsCompleteAnswer(answer)) {
        const auto timeLeft = CUpnpNat::kAnswerTimeout - Elapsed(start);
        if (timeLeft <= 0ms || platform::SetReceiveTimeout(socket, timeLeft) != platform::NO_ERROR) {
            return AnswerEnd::TimedOut;
        }
        const auto read = platform::Receive(socket, buffer);
        if (read.error == platform::WSAETIMEDOUT) return AnswerEnd::TimedOut;
        if (!read || read.value.size == 0) break;
        if (answer.size() + read.value.size > CUpnpNat::kMaxAnswerBytes) return AnswerEnd::TooLong;
        answer.append(buffer.data(), read.value.size);
    }
    return AnswerEnd::Ended;
}

}  // namespace

void CUpnpNat::configure(int attempts, int interval) {
    attempts_ = attempts;
    interval_ = interval;
    status_ = kConfigured;
    platform::WSAStartup();
}

bool CUpnpNat::discovery() {
    const platform::Descriptor socket = platform::OpenBroadcastSocket();
    if (const platform::Error error = platform::SetReceiveTimeout(socket.Get(), kSearchTimeout)) {
        std::fprintf(stderr, "Windows Socket Set ReceiveTimeout to %d ms failed: %d\n",
                     static_cast<int>(kSearchTimeout.count()), static_cast<int>(error));
        return false;
    }
    platform::SendTo(socket.Get(), kSearch, InetAddrOfString(kSearchGroup), kSearchPort);

    auto url = AwaitDescriptionUrl(socket.Get(), attempts_);
    if (!url) return Fail("Fail to find an UPNP NAT.\n");
    descriptionUrl_ = std::move(*url);
    status_ = kFound;
    return true;
}

bool CUpnpNat::get_description() {
    HttpTarget target;
    if (!ConnectTo(descriptionUrl_, target)) return false;

    const std::string request = Format(kDescriptionRequest, target.path.c_str(), target.host.c_str(), target.port);
    platform::Send(httpSocket_.Get(), request);
    LogDebug("UPNP Description Request: \n%s \n", request.c_str());

    if (!ReceiveAnswer(target, description_)) return false;
    LogDebug("UPNP Description Result: \n%s \n", description_.c_str());
    return true;
}

bool CUpnpNat::parser_description() {
    std::string error;
    auto service = FindWanService(description_, descriptionUrl_, error);
    if (!service) return Fail(std::move(error));
    service_ = std::move(*service);
    status_ = kServiceFound;
    return true;
}

bool CUpnpNat::map_port(const std::string& description, const std::string& internalClient, std::uint16_t externalPort,
                        std::uint16_t internalPort, const std::string& protocol) {
    return ChangeMapping("AddPortMapping",
                         Format(kAddArguments, externalPort, protocol.c_str(), internalPort, internalClient.c_str(),
                                description.c_str()),
                         Format("Fail to add port mapping (%s/%s)\n", description.c_str(), protocol.c_str()));
}

bool CUpnpNat::unmap_port(std::uint16_t externalPort, const std::string& protocol) {
    return ChangeMapping("DeletePortMapping", Format(kDeleteArguments, externalPort, protocol.c_str()),
                         Format("Fail to del port mapping (%s/%u)\n", protocol.c_str(), externalPort));
}

bool CUpnpNat::list_port_mappings() {
    mappingLines_.clear();
    for (int index = 0;; ++index) {
        if (!CallAction("GetGenericPortMappingEntry", Format(kEntryArguments, index))) return false;
        if (!IsSuccessAnswer(lastSoapAnswer_)) {
            // Refusing an index is how a router says that its list has ended.
            Fail(Format("Totally %i mapping entries.\n", index));
            return true;
        }
        if (index == kMaxMappings) return Fail(Format("Fail to list more than %i mapping entries.\n", index));
        if (!read_mapping_entry()) return false;

        std::printf("mapping[%i]:%s\n", index, mappingLines_.back().c_str());
        std::fflush(stdout);
        status_ = kEntryRead;
    }
}

void CUpnpNat::export_result(UPNPMappingResult* result) const {
    *result = {status_, description_, mappingLines_, lastError_};
}

bool CUpnpNat::open_tcp(const std::string& host, std::uint16_t port) {
    for (int attempt = 0; attempt < attempts_; ++attempt) {
        if (auto connection = platform::Connect(InetAddrOfString(host), port, kConnectTimeout)) {
            httpSocket_ = std::move(connection.value);
            status_ = kConnected;
            return true;
        }
    }
    return Fail(Format("Fail to connect to %s:%i (using TCP)\n", host.c_str(), port));
}

bool CUpnpNat::read_mapping_entry() {
    std::string error;
    auto line = ReadMappingLine(lastSoapAnswer_, error);
    if (!line) return Fail(std::move(error));
    mappingLines_.push_back(std::move(*line));
    return true;
}

bool CUpnpNat::ConnectTo(const std::string& url, HttpTarget& target) {
    if (!SplitHttpUrl(url, target.host, target.port, target.path)) return Fail("Fail to parseURl: " + url + "\n");
    return open_tcp(target.host, target.port);
}

bool CUpnpNat::ReceiveAnswer(const HttpTarget& from, std::string& answer) {
    answer.clear();
    const AnswerEnd end = ReadAnswer(httpSocket_.Get(), answer);
    httpSocket_ = {};
    DecodeChunkedBody(answer);

    if (end == AnswerEnd::TooLong) {
        answer.clear();
        return Fail(Format("The answer from %s:%i is too long.\n", from.host.c_str(), from.port));
    }
    // A router that states no length and never closes has still answered. Silence must not pass for a list's end.
    if (end == AnswerEnd::TimedOut && answer.empty()) {
        return Fail(Format("No answer from %s:%i in time.\n", from.host.c_str(), from.port));
    }
    return true;
}

bool CUpnpNat::CallAction(const char* action, const std::string& arguments) {
    HttpTarget target;
    if (!ConnectTo(service_.controlUrl, target)) return false;

    const std::string envelope = Format(kSoapEnvelope, action, service_.type.c_str(), arguments.c_str(), action);
    const std::string header = Format(kSoapHeader, target.path.c_str(), target.host.c_str(), target.port,
                                      service_.type.c_str(), action, static_cast<int>(envelope.size()));
    platform::Send(httpSocket_.Get(), header + envelope);
    return ReceiveAnswer(target, lastSoapAnswer_);
}

bool CUpnpNat::ChangeMapping(const char* action, const std::string& arguments, std::string refusalError) {
    if (!CallAction(action, arguments)) return false;
    if (!IsSuccessAnswer(lastSoapAnswer_)) return Fail(std::move(refusalError));
    status_ = kMappingChanged;
    return true;
}

bool CUpnpNat::Fail(std::string error) {
    status_ = kFailed;
    lastError_ = std::move(error);
    return false;
}

}  // namespace velto
