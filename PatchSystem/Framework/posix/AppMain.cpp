// The framework's entry point on POSIX: the arguments, already split, are joined back into one
// command line the way Windows forms it, so the program sees the same text. POSIX code only.
#include "../Application.h"

#include "../CommandLine.h"
#include "../Utf.h"

#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::u16string argument;
        if (!fw::Utf8ToUtf16(argv[i], argument)) {
            // Not UTF-8: every byte outside ASCII stands for U+FFFD rather than being dropped.
            argument.clear();
            for (const char* c = argv[i]; *c; ++c)
                argument += static_cast<unsigned char>(*c) < 0x80 ? static_cast<char16_t>(*c) : u'\uFFFD';
        }
        arguments.push_back(argument);
    }
    return fw::RunApplication(fw::JoinArguments(arguments));
}
