// Test child: creates a named mutex, reports the last-error code of that call in the ready
// file, and holds the mutex until the stop file appears.
// Usage: hold_mutex <name> <ready-file> <stop-file>
#include <string>

#include "Handles.h"
#include "LastError.h"
#include "TestPrograms.h"

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    win::HANDLE mutex = win::CreateMutex(true, argv[1]);
    unsigned code = win::GetLastError();
    if (mutex)
        win::ReleaseMutex(mutex);
    testprog::WriteFileWhole(argv[2], std::to_string(code));
    return testprog::WaitForFile(argv[3]) ? 0 : 1;
}
