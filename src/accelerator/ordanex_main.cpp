// ordanex: converts one RA zone of the ACT text catalog into the binary
// zone file and the accelerator file that the catalog reader of vornaskel
// expects (convert_act_zone, ordanex.hpp).
//
//   ordanex act0030.dat   ->  act0030fts.bin, act0030.acc
//
// The usage text of --help goes to standard output, every other message to
// standard error; any error ends the program with status 1.
#include <cstdio>
#include <string>

#include "accelerator/ordanex.hpp"
#include "blink.hpp"

namespace {

const char* const kUsage =
    "Usage: ordanex ZONE.dat\n"
    "Converts one RA zone of the ACT text catalog into the zone file ZONEfts.bin\n"
    "(44-byte records sorted by Dec) and the accelerator file ZONE.acc that the\n"
    "ACT reader of vornaskel uses. The output names replace everything from the\n"
    "first '.' of the argument. Lines that do not convert are skipped and\n"
    "reported; the outputs are written only after the whole input was read,\n"
    "and only when at least one line converts: an input that cannot be read,\n"
    "is empty, has no line that converts, or is itself one of the outputs\n"
    "leaves the files of an earlier run as they were.\n"
    "Exit status: 0 when both files were written, 1 after any error.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("File name missing!\n", stderr);
        fputs(kUsage, stderr);
        return 1;
    }
    const std::string input = argv[1];
    if (input == "--help" || input == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    return convert_act_zone(input) == VK_OK ? 0 : 1;
}
