/*
 * Hands every caller a reference to the same namespace-scope object.
 */
#include "core/appcontext.h"

namespace {
AppContext theContext;
}

AppContext& appContext()
{
    return theContext;
}
