#include "U7zExtract.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "ArchivePassword.h"
#include "Attributes.h"
#include "Handles.h"
#include "Machine.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "URelativeName.h"
#include "Uutils.h"

namespace fs = std::filesystem;

namespace {
// Debian's "7z" also reads stored RAR entries; "7zz" is the plain 7-Zip build.
fs::path HostSevenZip()
{
    fs::path p = win::FindOnPath("7z");
    if (p.empty())
        p = win::FindOnPath("7zz");
    return p;
}

// The names of the archive's entries as 7-Zip lists them; nothing when it cannot list them all.
std::optional<std::vector<std::string>> EntryNames(const fs::path& sevenZip, const std::string& password,
                                                   const fs::path& archive)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QString::fromStdString(sevenZip.string()),
            {"l", "-slt", "-ba", "-sccUTF-8", QString::fromStdString("-p" + password),
             QString::fromStdString(archive.string())});
    if (!p.waitForStarted())
        return std::nullopt;
    // A long listing (a big RAR on a disc) must not freeze the page: messages go on meanwhile.
    while (p.state() != QProcess::NotRunning && !p.waitForFinished(50))
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    std::vector<std::string> names;
    const QByteArray prefix("Path = ");
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith(prefix))
            names.push_back(line.mid(prefix.size()).toStdString());
    return names;
}

// 7-Zip keeps entry names inside the destination and checks the links it makes itself, but it
// follows a link that is already in the destination, and it shortens a name that leaves the
// folder to one that may meet such a link. While the destination holds a link, an archive with
// either kind of entry is refused as a whole.
bool EntriesMayBeWritten(const fs::path& destination, const std::vector<std::string>& names)
{
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& name) { return ArchiveEntryMayBeWritten(destination, name); });
}
}  // namespace

bool Run7zExtract(const std::string& archive)
{
    return Run7zExtractWithPassword(archive, DecipherString(EncipheredArchivePassword));
}

bool Run7zExtractWithPassword(const std::string& archive, const std::string& password)
{
    fs::path sevenZip = HostSevenZip();
    if (sevenZip.empty())
        return false;
    auto installHost = win::ToHostPath(InstallDir);
    auto archiveHost = win::ToHostPath(archive);
    auto dataHost = win::ToHostPath(DataDir);
    if (!installHost || !archiveHost || !dataHost)
        return false;
    // One argument each, never a command line to split: blanks and quotes in the password and
    // the paths reach 7-Zip as they are. Host paths are absolute, so none reads as a switch.
    // Without a link in the destination 7-Zip's own rules keep every entry inside, and the
    // listing, a second run of 7-Zip with its key derivation, is spared.
    const fs::path destination = fs::absolute(*installHost);
    if (win::HostTreeHoldsLink(destination)) {
        auto names = EntryNames(sevenZip, password, fs::absolute(*archiveHost));
        if (!names || !EntriesMayBeWritten(destination, *names))
            return false;
    }
    std::vector<std::string> argv = {
        // -bso0 -bsp0: no listing or progress on the program's console; errors still go to stderr.
        sevenZip.string(), "x", "-y", "-bso0", "-bsp0", "-p" + password, "-o" + destination.string(),
        fs::absolute(*archiveHost).string(),
    };
    return RunHostProcessAndWaitPumping(argv, *dataHost) == 0;
}
