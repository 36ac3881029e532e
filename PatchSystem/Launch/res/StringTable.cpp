// The string table as data, for POSIX builds; Windows builds carry it as resources (Launch.rc).
#include "Strings.h"

#include "../../Framework/Resources.h"

namespace fw {

const StringResource* ApplicationStringTable()
{
    static const StringResource table[] = {
        {IDS_SOCKETS_INIT_FAILED, u"" TEXT_SOCKETS_INIT_FAILED},
        {IDS_ALREADY_RUNNING, u"" TEXT_ALREADY_RUNNING},
        {0, nullptr},
    };
    return table;
}

} // namespace fw
