/*
 * Runs one HTTP or HTTPS GET on libcurl's multi interface on the caller's thread. Open sets up an
 * easy handle, adds it to a multi handle and pumps it until the final answer's header is complete;
 * the caller then calls Read again and again to drain the body. Curl hands header lines through
 * OnHeader to HandleHeaderLine, which records status, length, encoding and range, and body bytes
 * through OnBody into pending_, which Read consumes from pendingStart_. When kHoldLimit bytes wait
 * unread, OnBody pauses curl, and Read resumes it once they are read. Close, also run by Open and
 * the destructor, frees every curl object.
 */
#include "HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "UMessageName.h"

namespace {
// Body bytes held before curl is asked to wait: a few blocks, so memory stays small.
constexpr std::size_t kHoldLimit = 1024 * 1024;
// What curl reads from the socket at once.
constexpr long kReceiveBuffer = 512 * 1024;

// ASCII only, whatever the locale.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Text of whitespace only gives an empty string.
std::string Trim(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Digits only, with no sign; at most 18 digits, so value * 10 cannot overflow int64.
bool ParseInt64(const std::string& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}
}  // namespace

// One set shared by every transfer and read at each Open, so a change made beforehand applies to
// the next Open.
THttpTransfer::Limits& THttpTransfer::DefaultLimits()
{
    static Limits limits;
    return limits;
}

THttpTransfer::THttpTransfer()
{
    static std::once_flag once;
    // curl_global_init runs once in the process, with the first transfer made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpTransfer::~THttpTransfer() { Close(); }

void THttpTransfer::Close()
{
    // The easy handle is taken out of the multi handle before either is cleaned up.
    if (multi_ && easy_)
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
    if (easy_)
        curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
    if (headers_)
        curl_slist_free_all(static_cast<curl_slist*>(headers_));
    easy_ = multi_ = headers_ = nullptr;
}

THttpTransfer::OpenResult THttpTransfer::Open(const Request& request)
{
    // Open may be called again on a used object: the old handles are freed and all answer state
    // starts over.
    Close();
    status_ = 0;
    headerDone_ = finished_ = failed_ = paused_ = sawLocation_ = false;
    contentLength_ = rangeStart_ = rangeTotal_ = -1;
    contentEncoding_.clear();
    pending_.clear();
    pendingStart_ = 0;
    error_.clear();
    errorBuffer_[0] = 0;

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // Stored before the check, so Close frees whichever handle was made.
    easy_ = easy;
    multi_ = multi;
    if (!easy || !multi) {
        error_ = "the HTTP library could not be initialised";
        return OpenResult::NoLibrary;
    }
    const Limits& limits = DefaultLimits();
    curl_slist* headers = nullptr;
    if (request.identityOnly)
        headers = curl_slist_append(headers, "Accept-Encoding: identity");
    if (request.fresh) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    headers_ = headers;
    // Only web addresses that say their scheme: nothing is guessed from a bare name.
    const std::string lower = Lower(request.url.substr(0, 8));
    bool ok = (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) &&
              curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    if (!ok) {
        error_ = "the address is not valid: " + NameInMessage(request.url);
        return OpenResult::BadUrl;
    }
    // Redirects may lead only to http or https as well.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    // The overall time limit applies only to small requests, so a long download is ended only by
    // the connect and low-speed limits.
    if (request.small && limits.smallFileSeconds > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.smallFileSeconds);
    // The buffer is a member, so it lives as long as the handle that writes into it.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpTransfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpTransfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // An empty string asks for every encoding curl can decode.
    if (request.decodeContent)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (request.rangeStart >= 0) {
        std::string range = std::to_string(request.rangeStart) + "-";
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // curl copies the text
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        error_ = "the HTTP library could not start the transfer";
        return OpenResult::NoLibrary;
    }
    // Pump returns false once the transfer has ended, successful or not.
    while (!headerDone_ && Pump(1000)) {
    }
    if (!headerDone_) {
        if (error_.empty())
            error_ = "no answer from the server";
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

bool THttpTransfer::Pump(int waitMs)
{
    CURLM* multi = static_cast<CURLM*>(multi_);
    if (!multi || finished_)
        return false;
    // Returns true as soon as body bytes arrived, the header became complete, or waitMs passed;
    // false once curl reports the transfer done.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const std::size_t had = pending_.size() - pendingStart_;
    const bool hadHeader = headerDone_;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            finished_ = true;
            if (msg->data.result != CURLE_OK) {
                failed_ = true;
                error_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(msg->data.result);
            } else if (status_ != 0) {
                // A transfer that ends with a status and no body bytes still counts as having its
                // header, so Open succeeds.
                headerDone_ = true;  // an answer without a body
            }
        }
        if (finished_)
            return false;
        if (pending_.size() - pendingStart_ > had || headerDone_ != hadHeader)
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // Waits for socket activity until the deadline, at least 1 ms, so the loop does not spin.
        curl_multi_poll(multi, nullptr, 0, std::max(1, left), nullptr);
    }
}

THttpTransfer::ReadResult THttpTransfer::Read(char* buffer, std::size_t size, std::size_t& got, int waitMs)
{
    got = 0;
    for (;;) {
        std::size_t available = pending_.size() - pendingStart_;
        // Buffered bytes are handed out before End or Failed, so a body that arrived whole is read
        // in full even after the transfer finished.
        if (available > 0) {
            got = std::min(size, available);
            std::memcpy(buffer, pending_.data() + pendingStart_, got);
            pendingStart_ += got;
            if (pendingStart_ == pending_.size()) {
                pending_.clear();
                pendingStart_ = 0;
            }
            return ReadResult::Data;
        }
        if (finished_)
            return failed_ ? ReadResult::Failed : ReadResult::End;
        if (paused_) {
            // Outside every curl callback: let curl deliver what it holds back.
            paused_ = false;
            curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
            continue;
        }
        auto before = pending_.size();
        // Pump is false without a finish only when there is no multi handle, as after Close.
        if (!Pump(waitMs) && pending_.size() == before && !finished_)
            return ReadResult::Failed;
        // The wait ran out or only the header changed: nothing to give yet.
        if (pending_.size() - pendingStart_ == 0 && !finished_)
            return ReadResult::Pending;
    }
}

std::size_t THttpTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    static_cast<THttpTransfer*>(self)->HandleHeaderLine(std::string(data, size * count));
    // Returning the whole size lets curl go on; curl aborts the transfer on any other count.
    return size * count;
}

void THttpTransfer::HandleHeaderLine(std::string line)
{
    std::string text = Trim(line);
    // Example: "HTTP/1.1 206 Partial Content" gives the text "206" after the first space, so
    // status_ is 206; "HTTP/2 200" gives 200.
    if (text.compare(0, 5, "HTTP/") == 0) {
        // A new answer (after a redirect or an interim answer): forget the previous one.
        status_ = 0;
        sawLocation_ = false;
        contentLength_ = rangeStart_ = rangeTotal_ = -1;
        contentEncoding_.clear();
        auto sp = text.find(' ');
        if (sp != std::string::npos) {
            std::int64_t code = 0;
            if (ParseInt64(text.substr(sp + 1, 3), code))
                status_ = static_cast<int>(code);
        }
        return;
    }
    // A blank line ends a header block; it is the final one unless it was a 1xx answer or a 3xx
    // with a Location that curl will follow. A 3xx without Location is final.
    if (text.empty()) {
        bool interim = status_ >= 100 && status_ < 200;
        bool redirect = status_ >= 300 && status_ < 400 && sawLocation_ && followRedirect_;
        if (status_ != 0 && !interim && !redirect)
            headerDone_ = true;
        return;
    }
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return;
    std::string name = Lower(Trim(text.substr(0, colon)));
    std::string value = Trim(text.substr(colon + 1));
    if (name == "content-length") {
        std::int64_t n = 0;
        // A length that does not parse stays -1.
        if (ParseInt64(value, n))
            contentLength_ = n;
    } else if (name == "location") {
        sawLocation_ = true;
    } else if (name == "content-encoding") {
        contentEncoding_ = Lower(value);
    } else if (name == "content-range") {
        // "bytes FIRST-LAST/TOTAL", or "bytes */TOTAL" with a 416
        std::string v = Lower(value);
        if (v.compare(0, 6, "bytes ") != 0)
            return;
        v = Trim(v.substr(6));
        auto slash = v.find('/');
        std::string span = v.substr(0, slash);
        std::int64_t n = 0;
        if (slash != std::string::npos && ParseInt64(Trim(v.substr(slash + 1)), n))
            rangeTotal_ = n;
        auto dash = span.find('-');
        if (dash != std::string::npos && ParseInt64(Trim(span.substr(0, dash)), n))
            rangeStart_ = n;
    }
}

std::size_t THttpTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<THttpTransfer*>(self);
    std::size_t n = size * count;
    // Pausing makes curl keep this block and deliver it again after Read resumes, so nothing is
    // lost and at most about kHoldLimit plus one block is held.
    if (t->pending_.size() - t->pendingStart_ >= kHoldLimit) {
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Everything was read: the buffer starts over instead of growing.
    if (t->pendingStart_ > 0 && t->pendingStart_ == t->pending_.size()) {
        t->pending_.clear();
        t->pendingStart_ = 0;
    }
    t->pending_.append(data, n);
    // Body bytes mean the final header has arrived, even if no blank line marked it.
    t->headerDone_ = true;
    return n;
}
