#include "os/WindowSystem.h"

namespace os {

bool WindowSystemFromEnvironment()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

} // namespace os
