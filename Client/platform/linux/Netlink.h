#pragma once

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Errors.h"

/// Questions and orders to the kernel over rtnetlink. Each uses a socket of its own, so any thread may ask.
namespace platform::netlink {

using Bytes = std::span<const char>;

/// A view of a run of attributes.
class Attributes {
public:
    explicit Attributes(Bytes bytes) : bytes_(bytes) {}

    /// Empty when the attribute is absent.
    Bytes Payload(std::uint16_t type) const;
    std::string Text(std::uint16_t type) const;

    /// None when the attribute is absent or of another size.
    template <class T>
    std::optional<T> Get(std::uint16_t type) const {
        const Bytes payload = Payload(type);
        if (payload.size() != sizeof(T)) return std::nullopt;
        T value{};
        std::memcpy(&value, payload.data(), sizeof value);
        return value;
    }

private:
    Bytes bytes_;
};

/// A message under construction: a fixed header, such as rtmsg, and then attributes.
class Request {
public:
    template <class Header>
    Request(std::uint16_t type, std::uint16_t flags, const Header& header) : Request(type, flags) {
        Append(&header, sizeof header);
    }

    template <class T>
    Request& Put(std::uint16_t type, const T& value) {
        return PutBytes(type, &value, sizeof value);
    }
    Request& PutBytes(std::uint16_t type, const void* bytes, std::size_t size);

    /// Sends an order and waits for its acknowledgement.
    Error Send() const;
    /// Sends a question and gives the payload of every answer, from one consistent reading of the table.
    Result<std::vector<std::vector<char>>> Collect() const;

private:
    Request(std::uint16_t type, std::uint16_t flags);
    void Append(const void* bytes, std::size_t size);

    std::vector<char> message_;
};

/// Hands each answer to `onRow`. Without flags, the question is for the one row that it names.
template <class Header, class OnRow>
Error Ask(std::uint16_t type, std::uint16_t flags, const Header& question, OnRow onRow) {
    const auto rows = Request(type, flags, question).Collect();
    for (const std::vector<char>& row : rows.value) {
        if (row.size() < NLMSG_ALIGN(sizeof(Header))) continue;
        Header header{};
        std::memcpy(&header, row.data(), sizeof header);
        onRow(header, Attributes(Bytes(row).subspan(NLMSG_ALIGN(sizeof(Header)))));
    }
    return rows.error;
}

/// Reads a whole table, as in Dump(RTM_GETROUTE, rtmsg{...}, [](const rtmsg& row, const Attributes& attributes) {}).
/// Of the filter, the kernel heeds only the family.
template <class Header, class OnRow>
Error Dump(std::uint16_t type, const Header& filter, OnRow onRow) {
    return Ask(type, NLM_F_DUMP, filter, onRow);
}

/// Masks are in network order. One whose ones are not contiguous has no prefix length.
in_addr_t MaskOfPrefix(unsigned length);
std::optional<std::uint8_t> PrefixOfMask(in_addr_t mask);

}  // namespace platform::netlink
