// Test entry of the test programs that need a widgets application: the offscreen platform
// for every test, and a runtime folder of the run's own.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Without a session's runtime folder ($XDG_RUNTIME_DIR) Qt makes one in the temporary folder,
// says so on the console and leaves it there: the run gets a private one that goes with it.
class RunRuntimeDir {
public:
    RunRuntimeDir()
    {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "setup-tests-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            dir_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        }
    }
    ~RunRuntimeDir()
    {
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    RunRuntimeDir runtime;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
