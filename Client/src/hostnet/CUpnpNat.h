#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostnet/UpnpAnswers.h"
#include "platform/Descriptor.h"
#include "velto/velto.h"

namespace velto {

/// Talks to the home router as a UPnP Internet Gateway Device. One object serves one command on one thread:
/// configure, discovery, get_description and parser_description, in this order, then an action.
/// Every step blocks, and leaves a status and, when it fails, a last error.
class CUpnpNat {
public:
    enum Status {
        kConfigured = 0,
        kFound = 1,
        kConnected = 2,
        kServiceFound = 4,
        kMappingChanged = 5,
        kEntryRead = 7,
        kFailed = 8,  ///< Also the end of a complete listing.
    };

    // No router can keep a command running for ever.
    static constexpr std::chrono::milliseconds kSearchTimeout{3000};
    static constexpr std::chrono::milliseconds kConnectTimeout{2000};  ///< For each try.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10000};  ///< For all reads of one answer.
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;
    static constexpr int kMaxMappings = 1024;

    /// `attempts` bounds the answers to the search that are read, and the tries of each connection.
    void configure(int attempts, int interval);

    bool discovery();
    bool get_description();
    bool parser_description();

    /// Asks for a permanent mapping.
    bool map_port(const std::string& description, const std::string& internalClient, std::uint16_t externalPort,
                  std::uint16_t internalPort, const std::string& protocol);
    bool unmap_port(std::uint16_t externalPort, const std::string& protocol);
    /// When it fails, the lines read so far stay.
    bool list_port_mappings();

    const std::string& last_error_text() const { return lastError_; }
    void export_result(UPNPMappingResult* result) const;

private:
    struct HttpTarget {
        std::string host;
        std::uint16_t port = 0;
        std::string path;
    };

    bool open_tcp(const std::string& host, std::uint16_t port);
    /// Adds the last SOAP answer to the mapping lines.
    bool read_mapping_entry();

    bool ConnectTo(const std::string& url, HttpTarget& target);
    /// Reads the answer to a request and closes the connection.
    bool ReceiveAnswer(const HttpTarget& from, std::string& answer);
    /// True when the router answered, with whatever: that is then the last SOAP answer.
    bool CallAction(const char* action, const std::string& arguments);
    bool ChangeMapping(const char* action, const std::string& arguments, std::string refusalError);
    bool Fail(std::string error);

    platform::Descriptor httpSocket_;
    int attempts_ = 0;
    [[maybe_unused]] int interval_ = 0;
    std::string descriptionUrl_;
    WanService service_;
    std::string lastSoapAnswer_;
    Status status_ = kConfigured;
    std::string description_;
    std::vector<std::string> mappingLines_;
    std::string lastError_;
};

}  // namespace velto
