#include "hostnet/RouteRecord.h"

#include "base/CStringTokenizer.h"
#include "base/Ipv4.h"
#include "base/Text.h"
#include "hostnet/CRouteCommand.h"

namespace velto {
namespace {

/// From this mode on, the listed members are the only ones that apply the record.
constexpr int kFirstInclusiveMode = 10;
constexpr int kSetAtOnceDigit = 2;

bool IsAddress(const std::string& text) {
    return Ipv4::Parse(text).has_value();
}

RouteRecord ReadFields(std::string_view text) {
    // Servers end their answer, and often each record, with a line break.
    CStringTokenizer fields(Trimmed(text), ',');
    const auto next = [&] { return std::string(OrEmpty(fields.NextToken())); };

    RouteRecord record;
    record.destination = next();
    record.mask = next();
    record.gateway = next();
    if (const std::string mode = next(); !mode.empty()) record.mode = DecimalValue(mode);
    CStringTokenizer members(next(), ':');
    while (const char* member = members.NextToken()) record.members.insert(member);
    // A candidate is pinged by its name, and a name that is no address would be looked up.
    for (std::string gateway = next(); !gateway.empty(); gateway = next()) {
        if (IsAddress(gateway)) record.furtherGateways.push_back(gateway);
    }
    return record;
}

bool IsWellFormed(const RouteRecord& record) {
    return IsAddress(record.destination) && IsAddress(record.mask) && IsAddress(record.gateway);
}

}  // namespace

bool RouteRecord::AppliesTo(const std::string& ownAddress) const {
    if (destination == ownAddress) return false;
    return !mode || members.contains(ownAddress) == (*mode >= kFirstInclusiveMode);
}

bool RouteRecord::IsHostRoute() const {
    return mask == kHostMask;
}

bool RouteRecord::ForbidsGatewayChoice() const {
    return mode && *mode % 10 == kSetAtOnceDigit;
}

std::vector<RouteRecord> ParseRoutingTable(std::string_view answer) {
    std::vector<RouteRecord> records;
    CStringTokenizer texts(answer, ';');
    while (const char* text = texts.NextToken()) {
        RouteRecord record = ReadFields(text);
        if (IsWellFormed(record)) records.push_back(std::move(record));
    }
    return records;
}

}  // namespace velto
