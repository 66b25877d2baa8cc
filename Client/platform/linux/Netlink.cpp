#include "platform/linux/Netlink.h"

#include <libmnl/libmnl.h>

#include <bit>
#include <cerrno>
#include <memory>

namespace platform::netlink {
namespace {

constexpr std::size_t kAnswerBufferSize = 32768;
constexpr int kDumpAttempts = 10;

using Rows = std::vector<std::vector<char>>;

int KeepRow(const nlmsghdr* message, void* rows) {
    const auto* payload = static_cast<const char*>(mnl_nlmsg_get_payload(message));
    static_cast<Rows*>(rows)->emplace_back(payload, payload + mnl_nlmsg_get_payload_len(message));
    return MNL_CB_OK;
}

/// Gives a C library error, or 0. EINTR means that the table changed while it was being read.
int Exchange(const std::vector<char>& request, Rows& rows) {
    const std::unique_ptr<mnl_socket, decltype(&mnl_socket_close)> socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC),
                                                                          mnl_socket_close);
    if (!socket || mnl_socket_sendto(socket.get(), request.data(), request.size()) < 0) return errno;

    std::vector<char> answer(kAnswerBufferSize);
    for (;;) {
        const ssize_t size = mnl_socket_recvfrom(socket.get(), answer.data(), answer.size());
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return errno;
        const int state = mnl_cb_run(answer.data(), size, 0, 0, KeepRow, &rows);
        if (state == MNL_CB_ERROR) return errno;
        if (state == MNL_CB_STOP) return 0;
    }
}

Error ErrorOf(int number) {
    return number == 0 ? NO_ERROR : ErrorFromErrno(number);
}

}  // namespace

Bytes Attributes::Payload(std::uint16_t type) const {
    const char* end = bytes_.data() + bytes_.size();
    for (const auto* attribute = reinterpret_cast<const nlattr*>(bytes_.data());
         mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)));
         attribute = mnl_attr_next(attribute)) {
        if (mnl_attr_get_type(attribute) == type) {
            return {static_cast<const char*>(mnl_attr_get_payload(attribute)), mnl_attr_get_payload_len(attribute)};
        }
    }
    return {};
}

std::string Attributes::Text(std::uint16_t type) const {
    const Bytes payload = Payload(type);
    if (payload.empty()) return {};
    return {payload.data(), strnlen(payload.data(), payload.size())};
}

Request::Request(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    Append(&header, sizeof header);
}

void Request::Append(const void* bytes, std::size_t size) {
    const std::size_t start = message_.size();
    message_.resize(start + NLMSG_ALIGN(size));
    std::memcpy(message_.data() + start, bytes, size);
    reinterpret_cast<nlmsghdr*>(message_.data())->nlmsg_len = message_.size();
}

Request& Request::PutBytes(std::uint16_t type, const void* bytes, std::size_t size) {
    const nlattr attribute{static_cast<std::uint16_t>(sizeof(nlattr) + size), type};
    Append(&attribute, sizeof attribute);
    Append(bytes, size);
    return *this;
}

Error Request::Send() const {
    Rows none;
    return ErrorOf(Exchange(message_, none));
}

Result<Rows> Request::Collect() const {
    for (int attempt = 1;; ++attempt) {
        Rows rows;
        const int number = Exchange(message_, rows);
        if (number == 0) return {NO_ERROR, std::move(rows)};
        if (number != EINTR || attempt == kDumpAttempts) return {ErrorOf(number), {}};
    }
}

in_addr_t MaskOfPrefix(unsigned length) {
    return length == 0 ? 0 : htonl(~0U << (32 - length));
}

std::optional<std::uint8_t> PrefixOfMask(in_addr_t mask) {
    const int length = std::popcount(mask);
    if (MaskOfPrefix(length) != mask) return std::nullopt;
    return length;
}

}  // namespace platform::netlink
