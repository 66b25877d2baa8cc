#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// A system error number, in the numbering that the core tests and logs.
using Error = std::uint32_t;

inline constexpr Error NO_ERROR = 0;
inline constexpr Error ERROR_FILE_NOT_FOUND = 2;
inline constexpr Error ERROR_PATH_NOT_FOUND = 3;
inline constexpr Error ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr Error ERROR_ACCESS_DENIED = 5;
inline constexpr Error ERROR_INVALID_HANDLE = 6;
inline constexpr Error ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Error ERROR_GEN_FAILURE = 31;
inline constexpr Error ERROR_NOT_SUPPORTED = 50;
inline constexpr Error ERROR_BAD_NET_NAME = 67;
inline constexpr Error ERROR_INVALID_PARAMETER = 87;
inline constexpr Error ERROR_BUFFER_OVERFLOW = 111;
inline constexpr Error ERROR_DISK_FULL = 112;
inline constexpr Error ERROR_BAD_PATHNAME = 161;
inline constexpr Error ERROR_MORE_DATA = 234;
inline constexpr Error ERROR_IO_INCOMPLETE = 996;
inline constexpr Error ERROR_IO_PENDING = 997;
inline constexpr Error ERROR_NOT_FOUND = 1168;
inline constexpr Error ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr Error ERROR_OBJECT_ALREADY_EXISTS = 5010;
inline constexpr Error WSAEACCES = 10013;
inline constexpr Error WSAEINVAL = 10022;
inline constexpr Error WSAEWOULDBLOCK = 10035;
inline constexpr Error WSAENOTSOCK = 10038;
inline constexpr Error WSAEMSGSIZE = 10040;
inline constexpr Error WSAENETUNREACH = 10051;
inline constexpr Error WSAETIMEDOUT = 10060;
inline constexpr Error WSAEHOSTUNREACH = 10065;

/// A value, or the error that kept it from being had.
template <class T>
struct Result {
    Error error = NO_ERROR;
    T value{};

    explicit operator bool() const { return error == NO_ERROR; }
};

/// The error number for a C library error of a file, device or netlink call.
Error ErrorFromErrno(int number);
/// The error number for a C library error of a socket call.
Error SocketErrorFromErrno(int number);

/// The system's text for an error number; empty when it has none.
std::string FormatMessage(Error error);

}  // namespace platform
