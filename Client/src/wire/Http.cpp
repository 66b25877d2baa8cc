#include "wire/Http.h"

#include <future>

#include "base/Text.h"
#include "platform/Http.h"
#include "platform/Thread.h"

namespace velto {
namespace {

constexpr char kAgent[] = "HttpClient";
constexpr char kBrowserHeaders[] = "Accept: */*\r\nUser-Agent:  Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";
constexpr int kStatusOk = 200;
constexpr std::size_t kMaxBodySize = 1024 * 1024;

/// What a GET shares with its worker. The caller touches the file only after the worker has ended.
struct RequestState {
    const std::string& url;
    const std::string& hostHeader;
    platform::CInternetSession& session;
    std::unique_ptr<platform::CHttpFile> file;
};

using Worker = void (*)(RequestState&);

void HttpFetch_Thread_Proc(RequestState& request) {
    const std::string& host = request.hostHeader;
    const std::string headers = host.empty() ? "" : Format("%sHost:   %s\r\n", kBrowserHeaders, host.c_str());
    request.file = request.session.OpenURL(request.url, headers);
}

void HttpGetWithTimeout_Thread_Proc(RequestState& request) {
    request.file = request.session.OpenURL(request.url, "");
}

bool OpenInTime(Worker worker, RequestState& request, std::chrono::milliseconds timeout) {
    // The task also catches what the worker throws.
    std::packaged_task<void(RequestState&)> task(worker);
    const std::future<void> ended = task.get_future();
    std::thread thread = platform::CreateThread([&] { task(request); });
    if (!thread.joinable()) return false;

    const bool inTime = ended.wait_for(timeout) == std::future_status::ready;
    if (!inTime) request.session.Close();
    thread.join();
    return inTime && request.file;
}

std::string WithCrlfLineEnds(std::string_view body) {
    std::string text;
    for (const char byte : body) {
        if (byte == '\n' && !text.ends_with('\r')) text += '\r';
        text += byte;
    }
    return text;
}

std::string Get(Worker worker, const std::string& url, std::chrono::milliseconds timeout,
                const std::string& hostHeader) {
    if (url.empty()) return {};
    const auto session = platform::CInternetSession::Open(kAgent);
    if (!session) return {};

    RequestState request{url, hostHeader, *session, nullptr};
    if (!OpenInTime(worker, request, timeout) || request.file->QueryInfoStatusCode() != kStatusOk) return {};
    const std::string body = request.file->ReadBody(kMaxBodySize, timeout).value_or("");
    return WithCrlfLineEnds(Trimmed(body));
}

}  // namespace

std::string HttpGet(const std::string& url, std::chrono::milliseconds timeout, const std::string& hostHeader) {
    return Get(HttpFetch_Thread_Proc, url, timeout, hostHeader);
}

std::string HttpGetWithTimeout(const std::string& url, std::chrono::milliseconds timeout) {
    return Get(HttpGetWithTimeout_Thread_Proc, url, timeout, "");
}

}  // namespace velto
