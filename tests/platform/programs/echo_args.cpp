// Test child: writes its current folder and then each argument, one a line, to the file named
// by ECHO_ARGS_OUT.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestPrograms.h"

int main(int argc, char** argv)
{
    const char* out = std::getenv("ECHO_ARGS_OUT");
    if (!out)
        return 2;
    std::string text = std::filesystem::current_path().string() + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string(argv[i]) + "\n";
    testprog::WriteFileWhole(out, text);
    return 0;
}
