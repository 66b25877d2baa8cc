#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

/// HTTP and HTTPS requests, through the proxy that the usual environment variables name. Redirects are followed.
namespace platform {

/// An answer whose headers have arrived. It must not outlive its session.
class CHttpFile {
public:
    virtual ~CHttpFile() = default;

    virtual int QueryInfoStatusCode() const = 0;
    /// The whole body; none when it is cut short, grows beyond the size or does not end in time.
    virtual std::optional<std::string> ReadBody(std::size_t maxSize, std::chrono::milliseconds timeout) = 0;
};

/// Serves one request at a time.
class CInternetSession {
public:
    /// Null when the system has no room for a session.
    static std::unique_ptr<CInternetSession> Open(const std::string& agent);
    virtual ~CInternetSession() = default;

    /// Sends a GET that no cache may answer, and blocks until the answer's headers have arrived; null when it fails.
    /// The headers are lines that end in CRLF. They replace the session's own Host and User-Agent.
    virtual std::unique_ptr<CHttpFile> OpenURL(const std::string& url, const std::string& headers) = 0;
    /// From any thread: makes a pending OpenURL fail at once, even in the middle of a name lookup.
    virtual void Close() = 0;
};

}  // namespace platform
