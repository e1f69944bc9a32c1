// Test child: writes count DWORD values named <prefix><i> = i under HKEY_CURRENT_USER\<key>
// of the machine in SETUP_MACHINE, one write at a time.
// Usage: reg_writer <key> <prefix> <count>
#include <cstdlib>
#include <string>

#include "Registry.h"

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    int count = std::atoi(argv[3]);
    try {
        win::Registry reg;
        reg.RootKey = win::HKEY_CURRENT_USER;
        if (!reg.OpenKey(argv[1], true))
            return 3;
        for (int i = 0; i < count; ++i)
            reg.WriteInteger(argv[2] + std::to_string(i), i);
    } catch (const std::exception&) {
        return 4;
    }
    return 0;
}
