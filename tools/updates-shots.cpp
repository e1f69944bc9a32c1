// The updates page for page-screenshots: with servers after a check, offline, and during a
// download from a small local server.
#include <httplib.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "Files.h"
#include "Machine.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "UfrmWnd4.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

namespace {

bool Save(QWidget& page, const fs::path& file)
{
    // The page is grabbed as it is drawn now; the path is printed on success, and on failure false
    // is returned so callers can combine results with &&.
    QPixmap pixmap = page.grab();
    if (!pixmap.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

std::string Bytes(std::size_t n)
{
    // The filler is fixed: byte i is the low eight bits of (i × 7919) >> 3, so for i = 1 that is
    // 989 & 255 = 221.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

void AddUpdate(TVersionIni& ini, const std::string& name, int numversion, const std::string& file, std::size_t size,
               const std::string& hash)
{
    // Each call writes one section with a single rar file at location "www"; none is checked,
    // optional or installed.
    ini.AddKey(name, "version", name);
    ini.AddKey(name, "numversion", std::to_string(numversion));
    ini.AddKey(name, "date", "2026-11-30");
    ini.AddKey(name, "ischecked", "false");
    ini.AddKey(name, "isoptional", "false");
    ini.AddKey(name, "isinstalled", "false");
    ini.AddKey(name, "name0", file);
    ini.AddKey(name, "location0", "www");
    ini.AddKey(name, "filename0", file);
    ini.AddKey(name, "type0", "rar");
    ini.AddKey(name, "size0", std::to_string(size));
    ini.AddKey(name, "hash0", hash);
}

}  // namespace

int RenderUpdatesPages(const fs::path& out, const fs::path& work)
{
    const fs::path folder = work / "updates";
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "install");
    // Only DataDir is restored at the end; the other globals keep the values set here.
    const std::string savedData = DataDir;
    DataDir = win::ToWindowsPath(folder / "data") + "\\";
    InstallDir = win::ToWindowsPath(folder / "install");
    InstalledManifestName = "installed.ver";
    DownloadedManifestName = "downloaded.ver";
    OnlineManifestName = "online.ver";
    ArchiveExt = "xvp";

    // A slow server with three updates; the first is downloaded already.
    const std::string file = Bytes(8 * 1024 * 1024);
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        // Range requests are dropped, so every download gets the whole body from offset 0.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (req.path == "/updates/online.ver") {
            std::string text;
            // The manifest is read from disk on each request, so the server returns the file
            // written below.
            win::ReadWholeFile(win::ToWindowsPath(folder / "online.ver"), text);
            res.set_content(text, "application/octet-stream");
        } else if (req.path.rfind("/updates/patch", 0) == 0) {
            res.set_content_provider(file.size(), "application/octet-stream",
                                     [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Each chunk is at most 32768 bytes after a 10 ms pause,
                                         // so the 8 MiB take 256 chunks, about 2.6 seconds, which
                                         // is still running when the 1.5-second timer fires.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         return sink.write(file.data() + offset, std::min<std::size_t>(length, 32768));
                                     });
        } else {
            res.status = 404;
        }
    });
    // The OS picks the port, and the loop waits until the server is listening before any request
    // is made.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The hash is the upper-case hex MD5 of the filler, and all three entries use it, including
    // base.rar with its listed size of 10.
    const std::string hash =
        QCryptographicHash::hash(QByteArray::fromStdString(file), QCryptographicHash::Md5).toHex().toUpper().toStdString();
    {
        TVersionIni online(win::ToWindowsPath(folder / "online.ver"));
        AddUpdate(online, "Orbis 3-7 Demo 1.0", 100, "base.rar", 10, hash);
        AddUpdate(online, "Update 1.1", 110, "patch11.rar", file.size(), hash);
        AddUpdate(online, "Update 1.2", 120, "patch12.rar", file.size(), hash);
        online.WriteFromMem(win::ToWindowsPath(folder / "online.ver"), true);
        // The downloaded manifest lists 1.0, which makes the first update already downloaded.
        TVersionIni downloaded(DataDir + DownloadedManifestName);
        downloaded.AddKey("Orbis 3-7 Demo 1.0", "version", "1.0");
        downloaded.WriteFromMem(DataDir + DownloadedManifestName, true);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/updates/";
    // Each server entry is "label,url", and both entries point at the local server.
    ServerList = {"Main server," + url, "Mirror," + url};
    ServerUrl = url;
    SplitUrlHostPath(url, ServerHost, ServerPath);

    bool ok = true;
    {
        TfrmWnd4 page;
        page.show();
        // The page's timer handler is run once directly, before the check for updates.
        page.TimerTimer();
        page.btnCheckNow->click();
        QApplication::processEvents();
        ok = Save(page, out / "updates.png") && ok;

        // No update chosen: the Download button disabled.
        page.cbOnline->item(1)->setCheckState(Qt::Unchecked);
        QApplication::processEvents();
        ok = Save(page, out / "updates-none-chosen.png") && ok;
        page.cbOnline->item(2)->setCheckState(Qt::Checked);

        // During the download: the log, both progress lines and the Abort button.
        QTimer::singleShot(1500, &page, [&] {
            ok = Save(page, out / "updates-download.png") && ok;
            AbortRequested = true;
        });
        page.btnDownload->click();
        QApplication::processEvents();
        ok = Save(page, out / "updates-done.png") && ok;
    }
    {
        // With an empty server list the page has nothing to reach, which gives the offline
        // picture.
        ServerList.clear();
        TfrmWnd4 page;
        page.show();
        page.TimerTimer();
        QApplication::processEvents();
        ok = Save(page, out / "updates-offline.png") && ok;
    }
    // The server is stopped before the thread is joined, because listen_after_bind only returns
    // after stop.
    server.stop();
    thread.join();
    DownloadedManifest.reset();
    OnlineManifest.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    DataDir = savedData;
    return ok ? 0 : 1;
}
