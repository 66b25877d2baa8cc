#include "platform/Http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace platform {
namespace {

using std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr std::chrono::milliseconds kLongestPoll{1000};

template <auto Free>
struct FreeWith {
    void operator()(auto* object) const { Free(object); }
};
using Multi = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
using Easy = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;

HeaderList ListOfLines(const std::string& text) {
    curl_slist* list = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();
        if (curl_slist* longer = curl_slist_append(list, line.c_str())) list = longer;
    }
    return HeaderList(list);
}

curl_socket_t OpenUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) {
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

class Transfer final : public CHttpFile {
public:
    Transfer(CURLM* multi, const std::atomic<bool>& closed) : multi_(multi), closed_(closed) {}
    ~Transfer() override { curl_multi_remove_handle(multi_, easy_.get()); }

    bool Start(const std::string& url, const std::string& agent, const std::string& headers) {
        // A name without a value takes libcurl's own Accept line away.
        headers_ = ListOfLines(headers + "Accept:");
        return easy_ && SetRequest(url, agent) && SetGuestManners() && SetReceivers() &&
               curl_multi_add_handle(multi_, easy_.get()) == CURLM_OK;
    }

    bool AwaitHeaders() {
        RunUntil([this] { return headersArrived_; }, steady_clock::time_point::max());
        return headersArrived_ || outcome_ == CURLE_OK;
    }

    int QueryInfoStatusCode() const override {
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        return static_cast<int>(status);
    }

    std::optional<std::string> ReadBody(std::size_t maxSize, std::chrono::milliseconds timeout) override {
        const auto tooLong = [&] { return body_.size() > maxSize; };
        RunUntil(tooLong, steady_clock::now() + timeout);
        if (outcome_ != CURLE_OK || tooLong()) return std::nullopt;
        return std::move(body_);
    }

private:
    template <class T>
    bool Set(CURLoption option, T value) {
        return curl_easy_setopt(easy_.get(), option, value) == CURLE_OK;
    }

    bool SetRequest(const std::string& url, const std::string& agent) {
        return Set(CURLOPT_URL, url.c_str()) && Set(CURLOPT_PROTOCOLS_STR, "http,https") &&
               Set(CURLOPT_IPRESOLVE, long{CURL_IPRESOLVE_V4}) && Set(CURLOPT_USERAGENT, agent.c_str()) &&
               Set(CURLOPT_HTTPHEADER, headers_.get()) && Set(CURLOPT_PROXYHEADER, proxyHeaders_.get()) &&
               Set(CURLOPT_FOLLOWLOCATION, 1L) && Set(CURLOPT_MAXREDIRS, kMaxRedirects);
    }

    /// The process is the host's: leave its signals and its children alone. "Quick exit" lets a name lookup that
    /// hangs finish by itself, where libcurl would otherwise wait for it.
    bool SetGuestManners() {
        return Set(CURLOPT_NOSIGNAL, 1L) && Set(CURLOPT_OPENSOCKETFUNCTION, OpenUninheritedSocket) &&
               Set(CURLOPT_QUICK_EXIT, 1L);
    }

    bool SetReceivers() {
        return Set(CURLOPT_HEADERFUNCTION, OnHeaderLine) && Set(CURLOPT_HEADERDATA, this) &&
               Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && Set(CURLOPT_WRITEFUNCTION, OnBodyBytes) &&
               Set(CURLOPT_WRITEDATA, this);
    }

    static std::size_t OnHeaderLine(char* line, std::size_t, std::size_t size, void* context) {
        auto& self = *static_cast<Transfer*>(context);
        const int statusClass = self.QueryInfoStatusCode() / 100;
        const bool anotherAnswerFollows = statusClass == 1 || statusClass == 3;
        const bool isBlank = size > 0 && (line[0] == '\r' || line[0] == '\n');
        if (isBlank && !anotherAnswerFollows) self.headersArrived_ = true;
        return size;
    }

    static std::size_t OnBodyBytes(char* bytes, std::size_t, std::size_t size, void* context) try {
        auto& self = *static_cast<Transfer*>(context);
        self.headersArrived_ = true;
        self.body_.append(bytes, size);
        return size;
    } catch (const std::bad_alloc&) {
        return 0;
    }

    /// Also ends with the transfer, with the session and at the deadline.
    void RunUntil(const auto& reached, steady_clock::time_point deadline) {
        while (!outcome_ && !closed_) {
            Advance();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (outcome_ || reached() || left.count() <= 0) return;
            const auto wait = static_cast<int>(std::min(left, kLongestPoll).count());
            if (curl_multi_poll(multi_, nullptr, 0, wait, nullptr) != CURLM_OK) return;
        }
    }

    void Advance() {
        int count = 0;
        if (curl_multi_perform(multi_, &count) != CURLM_OK) outcome_ = CURLE_RECV_ERROR;
        if (const CURLMsg* end = curl_multi_info_read(multi_, &count)) outcome_ = end->data.result;
    }

    CURLM* multi_;
    const std::atomic<bool>& closed_;
    HeaderList headers_;
    HeaderList proxyHeaders_ = ListOfLines("Cache-Control: no-cache");
    bool headersArrived_ = false;
    std::string body_;
    std::optional<CURLcode> outcome_;
    Easy easy_{curl_easy_init()};
};

class Session final : public CInternetSession {
public:
    Session(Multi multi, std::string agent) : multi_(std::move(multi)), agent_(std::move(agent)) {}

    std::unique_ptr<CHttpFile> OpenURL(const std::string& url, const std::string& headers) override {
        auto transfer = std::make_unique<Transfer>(multi_.get(), closed_);
        if (!transfer->Start(url, agent_, headers) || !transfer->AwaitHeaders()) return nullptr;
        return transfer;
    }

    void Close() override {
        closed_ = true;
        curl_multi_wakeup(multi_.get());
    }

private:
    Multi multi_;
    std::string agent_;
    std::atomic<bool> closed_ = false;
};

}  // namespace

std::unique_ptr<CInternetSession> CInternetSession::Open(const std::string& agent) {
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Multi multi(started ? curl_multi_init() : nullptr);
    if (!multi) return nullptr;
    return std::make_unique<Session>(std::move(multi), agent);
}

}  // namespace platform
