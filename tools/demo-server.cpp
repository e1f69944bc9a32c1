// demo-server: serves a folder over HTTP on 127.0.0.1 for the demo's updates page, with single
// byte ranges (206 and Content-Range) so that interrupted downloads can resume.
// Usage: demo-server --root DIR [--port N] [--port-file FILE]
// Port 0 (the default) takes a free port; the port in use is printed and written to FILE.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

httplib::Server* g_server = nullptr;

void Stop(int) { if (g_server) g_server->stop(); }

// The file a request path names under the root, or empty when the path could leave it.
std::string FileUnder(const std::string& root, const std::string& path)
{
    std::string out = root;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(pos, end - pos);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return {};
        out += "/" + part;
        pos = end + 1;
    }
    return out;
}

struct Span {
    bool partial = false;      // a single satisfiable range was asked for
    bool unsatisfiable = false;
    std::uint64_t first = 0, last = 0;
};

// "bytes=A-", "bytes=A-B" and "bytes=-N"; anything else (several ranges, other units) gets
// the whole file.
Span ParseRange(const std::string& header, std::uint64_t size)
{
    Span span;
    if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos)
        return span;
    const std::string spec = header.substr(6);
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return span;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
    if ((!a.empty() && !digits(a)) || (!b.empty() && !digits(b)) || (a.empty() && b.empty()))
        return span;
    if (a.empty()) {  // the last N bytes
        const std::uint64_t n = std::stoull(b);
        if (n == 0 || size == 0) {
            span.unsatisfiable = true;
            return span;
        }
        span.partial = true;
        span.first = n >= size ? 0 : size - n;
        span.last = size - 1;
        return span;
    }
    const std::uint64_t first = std::stoull(a);
    if (first >= size) {
        span.unsatisfiable = true;
        return span;
    }
    std::uint64_t last = b.empty() ? size - 1 : std::stoull(b);
    if (last < first)
        return span;
    span.partial = true;
    span.first = first;
    span.last = std::min(last, size - 1);
    return span;
}

struct OpenFile {
    int fd = -1;
    ~OpenFile() { if (fd >= 0) ::close(fd); }
};

void Answer(const std::string& root, const httplib::Request& req, httplib::Response& res)
{
    // The answer's range is decided here; the library must not apply it a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string path = FileUnder(root, req.path);
    struct stat st {};
    auto file = std::make_shared<OpenFile>();
    if (!path.empty())
        file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        res.status = 404;
        res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const Span span = ParseRange(req.get_header_value("Range"), size);
    res.set_header("Accept-Ranges", "bytes");
    if (span.unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    std::uint64_t first = 0, length = size;
    res.status = 200;
    if (span.partial) {
        res.status = 206;
        first = span.first;
        length = span.last - span.first + 1;
        res.set_header("Content-Range", "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) +
                                            "/" + std::to_string(size));
    }
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [file, first](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            const std::size_t n = std::min(want, sizeof buffer);
            const ssize_t got = ::pread(file->fd, buffer, n, static_cast<off_t>(first + offset));
            if (got <= 0)
                return false;  // the file shrank under us: the connection closes mid-body
            return sink.write(buffer, static_cast<std::size_t>(got));
        });
}

int Usage()
{
    std::fprintf(stderr, "usage: demo-server --root DIR [--port N] [--port-file FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root, portFile;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--root")
            root = argv[++i];
        else if (arg == "--port")
            port = std::atoi(argv[++i]);
        else if (arg == "--port-file")
            portFile = argv[++i];
        else
            return Usage();
    }
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec))
        return Usage();
    root = fs::canonical(root).string();

    httplib::Server server;
    server.Get(".*", [&root](const httplib::Request& req, httplib::Response& res) { Answer(root, req, res); });
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "demo-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!portFile.empty()) {
        // Written whole and then renamed, so a reader never sees half a number.
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << bound << "\n";
        fs::rename(tmp, portFile, ec);
        if (ec) {
            std::fprintf(stderr, "demo-server: cannot write %s\n", portFile.c_str());
            return 1;
        }
    }
    std::printf("Serving %s on http://127.0.0.1:%d/\n", root.c_str(), bound);
    std::fflush(stdout);
    g_server = &server;
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    server.listen_after_bind();
    return 0;
}
