// Test child: runs until the stop file appears (at most 20 s), then exits with 0; 1 on time-out.
// Usage: wait_file <stop-file>
#include "TestPrograms.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    return testprog::WaitForFile(argv[1]) ? 0 : 1;
}
