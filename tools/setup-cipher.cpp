// setup-cipher: enciphers or deciphers lines from standard input, one line each, for making
// setup.cfg files and the stored archive password.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "TextCipher.h"

int main(int argc, char** argv)
{
    bool decipher = false;
    // No argument, -e or --encipher enciphers; -d or --decipher deciphers; anything else prints
    // the usage and exits with 2.
    if (argc == 2 && (std::strcmp(argv[1], "-d") == 0 || std::strcmp(argv[1], "--decipher") == 0)) {
        decipher = true;
    } else if (!(argc == 1 || (argc == 2 && (std::strcmp(argv[1], "-e") == 0 || std::strcmp(argv[1], "--encipher") == 0)))) {
        std::fprintf(stderr,
                     "usage: setup-cipher [-e|-d] < lines\n"
                     "  -e, --encipher  encipher each line (the default)\n"
                     "  -d, --decipher  decipher each line\n"
                     "Lines end at LF; a CR before it belongs to the line end.\n");
        return 2;
    }
    TTextCipher cipher;
    std::string line;
    while (std::getline(std::cin, line)) {
        // One trailing CR is removed, so CRLF input gives the same output as LF input.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string out = decipher ? cipher.DecipherString(line) : cipher.EncipherString(line);
        // The output is written by size, so bytes such as NUL are kept; each result ends with LF.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
    }
    // The exit code is 1 if any write to standard output failed.
    return std::ferror(stdout) ? 1 : 0;
}
