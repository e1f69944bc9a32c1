// Test fixture: an HTTP server on 127.0.0.1 with switches for the answers a client must survive.
#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

class UpdateServer {
public:
    enum class Mode {
        Ranges,        // ranges honoured: 206 from the asked position, 416 past the end
        IgnoreRanges,  // always 200 with the whole file
        OtherStart,    // 206, but starting 100 bytes before the asked position
        Refuse416,     // 416 to every range request
        NotFound404,   // 404 with an HTML page, whatever was asked
        Error500,      // 500 with an HTML page
        Cut,           // the right header, then the body ends after cutAt bytes
        Stall,         // the right header and cutAt bytes, then nothing until the client gives up
        StallHeader,   // no answer at all until the client gives up
        Gzip,          // the whole file gzip-encoded, whatever the client accepts
        GzipAfter416,  // 416 to every range request, the whole file gzip-encoded to any other
        Slow,          // the whole answer in slowChunk pieces, slowDelayMs apart
    };

    UpdateServer();
    // An https server with the certificate and key that MakeTestCertificate made in the folder.
    explicit UpdateServer(const std::filesystem::path& certificateFolder);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // A file under the server's root, e.g. Put("updates/a.rar", bytes).
    void Put(const std::string& path, const std::string& bytes);
    void Remove(const std::string& path);
    // Answers a request for path with 302 and this Location, whatever the mode.
    void Redirect(const std::string& path, const std::string& location);
    // "http://127.0.0.1:PORT/" (https for the https server) followed by the folder, with its
    // trailing "/".
    std::string Url(const std::string& folder = "updates/") const;
    int Port() const { return port_; }

    std::atomic<Mode> mode{Mode::Ranges};
    std::atomic<std::size_t> cutAt{0};
    // Whatever the mode, the next this many answers longer than cutAt end after cutAt bytes.
    std::atomic<int> cutsLeft{0};
    std::atomic<std::size_t> slowChunk{8192};
    std::atomic<int> slowDelayMs{5};

    struct Seen {
        std::string path;
        std::string range;
        std::string userAgent;
        std::string acceptEncoding;
    };
    std::vector<Seen> Requests() const;
    // Runs on the server's thread when a request for path (without the leading "/") arrives,
    // before it is answered: the client is then waiting for the answer.
    void OnRequest(std::function<void(const std::string& path)> hook);
    void ClearRequests();

private:
    explicit UpdateServer(std::unique_ptr<httplib::Server> server, bool tls);
    void StallUntilStopped();
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    std::vector<Seen> seen_;
    std::function<void(const std::string&)> onRequest_;
};

// A certificate for 127.0.0.1 that nobody vouches for, cert.pem and key.pem in the folder, made
// by openssl; false when openssl cannot make it.
bool MakeTestCertificate(const std::filesystem::path& folder);

// Deterministic test bytes and their hash.
std::string TestBytes(std::size_t n, unsigned seed = 1);
std::string Md5Hex(const std::string& bytes);
std::string Gzip(const std::string& bytes);
