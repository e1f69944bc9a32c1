// Helpers the benchmarks share: quiet child programs, timed runs side by side, medians, inputs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Runs a program with its output thrown away; its exit code, -1 when it did not start.
int RunQuiet(const std::vector<std::string>& argv,
             const std::filesystem::path& cwd = std::filesystem::current_path());

// Silences standard output and error while it lives (the entry points' children write there).
class QuietOutput {
public:
    QuietOutput();
    ~QuietOutput();

private:
    int out_ = -1, err_ = -1;
};

// Wall time of one run, with dirty pages written back first and the output silenced.
double Seconds(const std::function<bool()>& run, bool& ok);
double Median(std::vector<double> v);

// Random bytes, which do not pack (a hash's or a download's input); false when it cannot be written.
bool MakeRandomFile(const std::filesystem::path& file, std::uint64_t size, std::uint64_t seed);

// Text-like data: words and numbers from a small vocabulary, so it packs but is not trivial.
std::string FileData(std::size_t size, unsigned seed);

// Prints both medians, their ratio against the target (none when it is 0) and every run; the ratio.
double Print(const char* what, const std::vector<double>& ours, const std::vector<double>& ref, double target);

// One untimed run of each side first, then the timed runs alternating which side goes first.
// False as soon as either side fails.
bool SideBySide(int runs, const std::function<void(bool&)>& runOurs, const std::function<void(bool&)>& runRef,
                std::vector<double>& ours, std::vector<double>& ref);

// Reads "--mib N" and "--runs N" (runs at least 1), and "--files N" when `files` is given; false,
// with the usage printed, on anything else.
bool ParseSizeAndRuns(int argc, char** argv, const char* name, std::size_t& mib, int& runs,
                      std::size_t* files = nullptr);

// The host's 7-Zip: "7z", else "7zz"; empty when there is none.
std::filesystem::path HostSevenZip();

// A fresh temporary folder ($TMPDIR) named after the benchmark, with the emulated machine in its
// "machine" folder (SETUP_MACHINE points there) and, when the session names none, Qt's runtime
// folder in the machine, as the program has it; empty when it cannot be made. Call before the
// application object.
std::filesystem::path MakeBenchMachine(const char* name);
