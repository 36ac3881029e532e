// patchlist: the publishing tool. Writes the patch server's manifest ("list.bin") for a directory
// tree, shows a manifest, and checks a local tree against one.
#include "Commands.h"

#include "../../Framework/System.h"

#include <cstdio>

namespace {

int Usage()
{
    std::fputs("usage: patchlist make DIR -o LIST.BIN\n"
               "       patchlist show LIST.BIN [--json]\n"
               "       patchlist check DIR LIST.BIN\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const auto args = fw::ProgramArguments(argc, argv);
    if (args.empty())
        return Usage();
    const auto& command = args[0];
    if (command == "make" && args.size() == 4 && args[2] == "-o")
        return MakeCommand(args[1], args[3]);
    if (command == "show" && (args.size() == 2 || (args.size() == 3 && args[2] == "--json")))
        return ShowCommand(args[1], args.size() == 3);
    if (command == "check" && args.size() == 3)
        return CheckCommand(args[1], args[2]);
    return Usage();
}
