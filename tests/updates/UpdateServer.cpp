#include "UpdateServer.h"

#include <httplib.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <chrono>
#include <cstdlib>

namespace {
const char* kHtml404 = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
const char* kHtml500 = "<html><head><title>500</title></head><body><h1>Internal Server Error</h1></body></html>";
}  // namespace

// An xorshift32 generator whose start state mixes in seed; the low byte of each step becomes one
// output byte, so the same n and seed always give the same bytes, and a shorter run is a prefix of
// a longer one.
std::string TestBytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

// Uppercase hex of the MD5 digest, 32 characters.
std::string Md5Hex(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

std::string Gzip(const std::string& bytes)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // wrapper.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound plus slack so a single Z_FINISH call can hold the whole output.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is what deflate wrote; the rest of the buffer is dropped.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool MakeTestCertificate(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    // The paths are wrapped in single quotes for the shell; -nodes leaves the key without a
    // passphrase, and all output is discarded, so only the exit status tells success.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                                (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

UpdateServer::UpdateServer() : UpdateServer(std::make_unique<httplib::Server>(), false) {}

UpdateServer::UpdateServer(const std::filesystem::path& certificateFolder)
    : UpdateServer(std::make_unique<httplib::SSLServer>((certificateFolder / "cert.pem").c_str(),
                                                        (certificateFolder / "key.pem").c_str()),
                   true)
{
}

UpdateServer::UpdateServer(std::unique_ptr<httplib::Server> server, bool tls) : server_(std::move(server)), tls_(tls)
{
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The answers are made here, exactly as the switches say; the library must not
        // apply the range itself.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::string range = req.get_header_value("Range");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Every request is recorded before any decision, so redirected and error answers show
            // in Requests too.
            seen_.push_back({req.path, range, req.get_header_value("User-Agent"), req.get_header_value("Accept-Encoding")});
        }
        // The hook is copied under the lock and called outside it, so a hook may itself call Put
        // or Remove, which take mutex_, without deadlocking.
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = onRequest_;
        }
        if (hook)
            hook(req.path.substr(1));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Redirects are looked up before the mode, so they apply in every mode, StallHeader
            // and error modes included.
            auto it = redirects_.find(req.path.substr(1));
            if (it != redirects_.end()) {
                res.status = 302;
                res.set_header("Location", it->second);
                return;
            }
        }
        Mode m = mode.load();
        // Holds the handler thread, so no header goes out until the destructor runs or 60 s pass.
        if (m == Mode::StallHeader) {
            StallUntilStopped();
            return;
        }
        if (m == Mode::NotFound404 || m == Mode::Error500) {
            res.status = m == Mode::NotFound404 ? 404 : 500;
            res.set_content(m == Mode::NotFound404 ? kHtml404 : kHtml500, "text/html");
            return;
        }
        std::string body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = files_.find(req.path.substr(1));
            if (it == files_.end()) {
                res.status = 404;
                res.set_content(kHtml404, "text/html");
                return;
            }
            body = it->second;
        }
        const std::size_t size = body.size();
        // -1 means no range. Only the "bytes=N-" form is read: "bytes=25713-" gives 25713, while
        // "bytes=-500" gives -500 and counts as no range.
        long long start = -1;
        if (range.compare(0, 6, "bytes=") == 0)
            start = std::atoll(range.c_str() + 6);
        res.status = 200;
        // A resuming client gets 416 here, and its retry without a range then gets the gzip body
        // below.
        if (m == Mode::GzipAfter416 && start >= 0) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // Sent encoded whatever Accept-Encoding asked for.
        if (m == Mode::Gzip || m == Mode::GzipAfter416) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(Gzip(body), "application/octet-stream");
            return;
        }
        if (start >= 0 && (m == Mode::Ranges || m == Mode::OtherStart || m == Mode::Refuse416 || m == Mode::Cut ||
                           m == Mode::Stall || m == Mode::Slow)) {
            if (m == Mode::Refuse416 || static_cast<std::size_t>(start) >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            // An ask for 175712 is served from 175612, as "bytes 175612-999999/1000000".
            if (m == Mode::OtherStart)
                start = std::max<long long>(0, start - 100);
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                                std::to_string(size));
            body = body.substr(static_cast<std::size_t>(start));
        }
        bool cutThisOnce = false;
        if (body.size() > cutAt.load()) {
            int left = cutsLeft.load();
            // The retry loop takes a token only while one is left, so two concurrent answers
            // cannot both take the last cut.
            while (left > 0 && !cutsLeft.compare_exchange_weak(left, left - 1)) {
            }
            cutThisOnce = left > 0;
        }
        if (cutThisOnce)
            m = Mode::Cut;
        if (m == Mode::Cut || m == Mode::Stall || m == Mode::Slow) {
            // The body moves into a shared_ptr because httplib calls the provider after this
            // handler has returned.
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [this, shared, m](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // The declared length is the full size, so returning
                                         // false at limit leaves the body short. With cutAt
                                         // 700000, writing stops after byte 699999; Slow uses the
                                         // whole size as its limit and only paces.
                                         std::size_t limit = m == Mode::Slow ? shared->size() : cutAt.load();
                                         if (offset >= limit) {
                                             if (m == Mode::Stall)
                                                 StallUntilStopped();
                                             return false;  // the connection closes mid-body
                                         }
                                         std::size_t n = std::min(length, limit - offset);
                                         if (m == Mode::Slow) {
                                             // Each call sleeps, then writes at most slowChunk
                                             // bytes: 300000 bytes in 16384-byte pieces take 19
                                             // calls.
                                             n = std::min(n, slowChunk.load());
                                             std::this_thread::sleep_for(std::chrono::milliseconds(slowDelayMs.load()));
                                         }
                                         return sink.write(shared->data() + offset, n);
                                     });
            return;
        }
        res.set_content(body, "application/octet-stream");
    });
    // One request per connection, so every retry opens a new connection.
    server_->set_keep_alive_max_count(1);
    // Binds a free port; port_ feeds Url and Port.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that has started listening.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer()
{
    // Set before stop() so handlers waiting in StallUntilStopped return and the server can finish.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void UpdateServer::StallUntilStopped()
{
    // Bounded at 60 s, so a stall ends even while the server keeps running.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void UpdateServer::Put(const std::string& path, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwrites any earlier bytes for the path; the key has no leading "/", to match the
    // handler's lookup.
    files_[path] = bytes;
}

void UpdateServer::Remove(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
}

void UpdateServer::Redirect(const std::string& path, const std::string& location)
{
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = location;
}

std::string UpdateServer::Url(const std::string& folder) const
{
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + folder;
}

void UpdateServer::OnRequest(std::function<void(const std::string& path)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onRequest_ = std::move(hook);
}

std::vector<UpdateServer::Seen> UpdateServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void UpdateServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}
