#include "platform/Errors.h"

#include <cerrno>
#include <utility>

namespace platform {
namespace {

constexpr std::pair<int, Error> kFileErrors[] = {
    {0, NO_ERROR},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {EBADFD, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ENOBUFS, ERROR_NOT_ENOUGH_MEMORY},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EAFNOSUPPORT, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EHOSTUNREACH, ERROR_BAD_NET_NAME},
    {EINVAL, ERROR_INVALID_PARAMETER},
    // What the kernel answers to a route whose next hop is on no link.
    {ENETUNREACH, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_BAD_PATHNAME},
    {ELOOP, ERROR_BAD_PATHNAME},
    {EAGAIN, ERROR_IO_INCOMPLETE},
    {EINPROGRESS, ERROR_IO_PENDING},
    {ESRCH, ERROR_NOT_FOUND},
    {ENODEV, ERROR_NOT_FOUND},
    {ENXIO, ERROR_NOT_FOUND},
    {EADDRNOTAVAIL, ERROR_NOT_FOUND},
    {EMSGSIZE, ERROR_INVALID_USER_BUFFER},
    {EEXIST, ERROR_OBJECT_ALREADY_EXISTS},
};

constexpr std::pair<int, Error> kSocketErrors[] = {
    {EACCES, WSAEACCES},           {EPERM, WSAEACCES},
    {EINVAL, WSAEINVAL},           {EAGAIN, WSAEWOULDBLOCK},
    {EBADF, WSAENOTSOCK},          {ENOTSOCK, WSAENOTSOCK},
    {EMSGSIZE, WSAEMSGSIZE},       {ENETUNREACH, WSAENETUNREACH},
    {ETIMEDOUT, WSAETIMEDOUT},     {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EINPROGRESS, WSAEWOULDBLOCK},
};

constexpr std::pair<Error, const char*> kMessages[] = {
    {NO_ERROR, "Success."},
    {ERROR_FILE_NOT_FOUND, "No such file."},
    {ERROR_PATH_NOT_FOUND, "No such path."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files."},
    {ERROR_ACCESS_DENIED, "Permission denied."},
    {ERROR_INVALID_HANDLE, "Invalid handle."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory."},
    {ERROR_GEN_FAILURE, "The system call failed."},
    {ERROR_NOT_SUPPORTED, "Not supported."},
    {ERROR_BAD_NET_NAME, "The host does not answer."},
    {ERROR_INVALID_PARAMETER, "Invalid argument."},
    {ERROR_BUFFER_OVERFLOW, "The buffer is too small."},
    {ERROR_DISK_FULL, "No space left on the disk."},
    {ERROR_BAD_PATHNAME, "Invalid path."},
    {ERROR_MORE_DATA, "The data are too long."},
    {ERROR_IO_INCOMPLETE, "The transfer has not finished."},
    {ERROR_IO_PENDING, "The transfer is in progress."},
    {ERROR_NOT_FOUND, "Not found."},
    {ERROR_INVALID_USER_BUFFER, "The buffer does not suit the transfer."},
    {ERROR_OBJECT_ALREADY_EXISTS, "Already exists."},
    {WSAEACCES, "Permission denied."},
    {WSAEINVAL, "Invalid argument."},
    {WSAEWOULDBLOCK, "The socket is not ready."},
    {WSAENOTSOCK, "Not a socket."},
    {WSAEMSGSIZE, "Message too long."},
    {WSAENETUNREACH, "Network is unreachable."},
    {WSAETIMEDOUT, "Timed out."},
    {WSAEHOSTUNREACH, "No route to host."},
};

}  // namespace

Error ErrorFromErrno(int number) {
    for (const auto& [known, error] : kFileErrors) {
        if (known == number) return error;
    }
    return ERROR_GEN_FAILURE;
}

Error SocketErrorFromErrno(int number) {
    for (const auto& [known, error] : kSocketErrors) {
        if (known == number) return error;
    }
    return ErrorFromErrno(number);
}

std::string FormatMessage(Error error) {
    for (const auto& [known, text] : kMessages) {
        if (known == error) return text;
    }
    return {};
}

}  // namespace platform
