// Real RAR archives for tests, made at test time with the `rar` archiver, and the checks that
// name the Debian package to install when `rar`, the UnRAR library or 7-Zip's RAR codec is
// missing (those tests fail with that message; they never pass silently).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace rartool {

// The `rar` program on PATH, or empty.
std::filesystem::path RarProgram();

// Empty when the tool is there; else the message to fail with.
std::string MissingRar();
std::string MissingUnrarLibrary();  // the UnRAR library as the program loads it (libunrar.so.5)
std::string MissingSevenZipRarCodec();
std::string MissingUnrar();  // the `unrar` program, the reference for what an archive holds

// Runs `rar a <switches> <archive> <inputs>` in `source` (inputs default to everything there,
// recursively). Empty on success, else rar's output and exit code.
std::string MakeRar(const std::filesystem::path& archive, const std::filesystem::path& source,
                    const std::vector<std::string>& switches, const std::vector<std::string>& inputs = {"."});

// Extracts the archive into `destination` with `unrar x` (overwriting, with the password, or
// none asked for when it is empty), as the reference for what it holds. Empty on success, else
// unrar's output and exit code.
std::string ExtractWithUnrar(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const std::string& password = {});

// Runs a program with its arguments (no shell) in `cwd`; its exit code (128 + N after signal N,
// -1 when it did not start), its output in `output` (null: thrown away).
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd, std::string* output = nullptr);

}  // namespace rartool
