// One HTTP GET over libcurl that its caller drives: opened, then read block by block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class THttpTransfer {
public:
    // A dead or stalled server ends the transfer: no connection within the connect time, or
    // less than the low speed for the low-speed time. Tests shorten them.
    struct Limits {
        long connectTimeoutSeconds = 30;
        long lowSpeedBytesPerSecond = 1;
        long lowSpeedSeconds = 30;
        // A notice or a manifest that takes longer than this is given up (0: no limit).
        long smallFileSeconds = 120;
    };
    static Limits& DefaultLimits();

    struct Request {
        std::string url;
        std::string userAgent;
        std::int64_t rangeStart = -1;  // >= 0: ask for the bytes from there on
        bool identityOnly = false;     // ask for the bytes as stored, not encoded
        bool decodeContent = false;    // accept and decode compressed answers
        bool fresh = false;            // ask caches and proxies for a fresh copy
        bool small = false;            // a notice or manifest: the whole transfer is time-limited
    };

    enum class OpenResult { Opened, NoLibrary, BadUrl, Failed };
    enum class ReadResult { Data, Pending, End, Failed };

    THttpTransfer();
    ~THttpTransfer();
    THttpTransfer(const THttpTransfer&) = delete;
    THttpTransfer& operator=(const THttpTransfer&) = delete;

    // Sends the request and waits for the answer's header (the page does not respond
    // meanwhile). Opened once the final status line and its header have arrived.
    OpenResult Open(const Request& request);

    int Status() const { return status_; }
    std::int64_t ContentLength() const { return contentLength_; }         // -1: not given
    std::int64_t ContentRangeStart() const { return rangeStart_; }        // -1: no range
    std::int64_t ContentRangeTotal() const { return rangeTotal_; }        // -1: not given
    const std::string& ContentEncoding() const { return contentEncoding_; }

    // Up to size bytes of the body. Pending when none arrived within waitMs, End at the end
    // of the body, Failed when the transfer broke (ErrorText says why).
    ReadResult Read(char* buffer, std::size_t size, std::size_t& got, int waitMs);

    // curl's reason for a failed open or read.
    const std::string& ErrorText() const { return error_; }

    void Close();

private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    // Runs curl until it has news or waitMs passed; false when the transfer has ended.
    bool Pump(int waitMs);
    void HandleHeaderLine(std::string line);

    void* multi_ = nullptr;
    void* easy_ = nullptr;
    void* headers_ = nullptr;
    char errorBuffer_[256] = {};
    std::string error_;
    std::string pending_;         // body bytes received and not yet read
    std::size_t pendingStart_ = 0;
    bool paused_ = false;
    bool headerDone_ = false;
    bool finished_ = false;
    bool failed_ = false;
    int status_ = 0;
    bool followRedirect_ = true;
    bool sawLocation_ = false;
    std::int64_t contentLength_ = -1;
    std::int64_t rangeStart_ = -1;
    std::int64_t rangeTotal_ = -1;
    std::string contentEncoding_;
};
