/*
 * Every caller of appContext() gets a reference to the same process-wide instance.
 */
#include "app/appcontext.h"

namespace {
AppContext theContext;
}

AppContext& appContext()
{
    return theContext;
}
