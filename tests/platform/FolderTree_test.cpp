#include "FolderTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Pinned.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Lowers the process's descriptor limit for the scope of a test, so that most folders of a
// tree cannot keep their descriptors and are entered again.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_ {};
};

class FolderTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = m.DriveC() / "Games" / "Orbis";
        for (int d = 0; d < 12; ++d)
            for (int s = 0; s < 10; ++s)
                for (int f = 0; f < 3; ++f)
                    TempMachine::WriteHostFile(tree / ("d" + std::to_string(d)) / ("s" + std::to_string(s)) /
                                                   ("f" + std::to_string(f) + ".txt"),
                                               "x");
        TempMachine::WriteHostFile(m.DriveC() / "elsewhere" / "victim" / "victim.txt", "victim");
    }

    // The tree listed whole, its files deleted, then swap() runs, then every folder is emptied
    // and removed from the deepest up, as the folder removal does it.
    void RemoveWithSwapBeforeTheFolderPass(const std::function<void()>& swap)
    {
        FolderTreeRemoval walk(TempMachine::Win(tree), true);
        ASSERT_TRUE(walk.Opened());
        while (walk.ListNextFolder()) {
        }
        ASSERT_EQ(walk.FolderCount(), 1u + 12 + 120);
        ASSERT_EQ(walk.FileCount(), 360u);
        for (std::size_t k = 0; k < walk.FileCount(); ++k)
            walk.DeleteFile(k);
        swap();
        for (std::size_t i = walk.FolderCount(); i-- > 0;)
            walk.EmptyFolder(i);
    }

    TempMachine m;
    fs::path tree;
};

}  // namespace

// With descriptors for every folder and with hardly any: the whole tree goes, and a folder that
// another user swaps in for one of the tree's after it was listed is not emptied, whether the
// walk still holds the listed folder or has to enter it again by its name.
TEST_F(FolderTree, ASwappedFolderIsNeverEmptiedWhateverTheDescriptorLimit)
{
    for (rlim_t limit : {rlim_t(4096), rlim_t(40)}) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        SetUp();
        {
            DescriptorLimit scope(limit);
            RemoveWithSwapBeforeTheFolderPass([] {});
        }
        EXPECT_FALSE(fs::exists(tree));

        SetUp();
        const fs::path last = tree / "d11" / "s9";  // listed last: no descriptor kept at 40
        {
            DescriptorLimit scope(limit);
            RemoveWithSwapBeforeTheFolderPass([&] {
                fs::rename(last, tree / "d11" / "aside");
                fs::rename(m.DriveC() / "elsewhere" / "victim", last);
            });
        }
        EXPECT_EQ(TempMachine::ReadHostFile(last / "victim.txt"), "victim");
        EXPECT_EQ(Snapshot(tree), (std::set<std::string>{"d11/", "d11/aside/", "d11/s9/", "d11/s9/victim.txt"}));
        fs::remove_all(tree);
        fs::create_directories(m.DriveC() / "elsewhere");
    }
}
