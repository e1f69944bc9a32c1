// Test child: exits with the given code, optionally after a pause in milliseconds.
// Usage: exit_code <code> [<ms>]
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 250;
    if (argc > 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return std::atoi(argv[1]);
}
