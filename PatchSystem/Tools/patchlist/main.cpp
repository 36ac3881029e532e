// patchlist: the publishing tool. Writes the patch server's manifest ("list.bin") for a directory
// tree, shows a manifest, and checks a local tree against one.
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: patchlist make DIR -o LIST.BIN\n"
               "       patchlist show LIST.BIN [--json]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "make" && argc == 5 && std::strcmp(argv[3], "-o") == 0)
        return MakeCommand(argv[2], argv[4]);
    if (command == "show" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "--json") == 0)))
        return ShowCommand(argv[2], argc == 4);
    return Usage();
}
