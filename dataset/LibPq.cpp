/*
 * Finds libpq's functions by name at run time, once per process, and keeps them in the one table
 * that Get hands out.
 */
#include "dataset/LibPq.h"

#include <QLibrary>

LibPq::LibPq()
{
    // The 5 asks for that major version of the library, so a libpq built with another interface is
    // not loaded in its place.
    QLibrary library(QStringLiteral("pq"), 5);
// Only the first failure's reason is kept; later names that are missing leave error as it is.
#define KELVO_LIBPQ_RESOLVE(name)                                                                                      \
    name = reinterpret_cast<decltype(name)>(library.resolve(#name));                                                   \
    if (!name && error.isEmpty())                                                                                      \
        error = library.errorString();
    KELVO_LIBPQ_FUNCTIONS(KELVO_LIBPQ_RESOLVE)
#undef KELVO_LIBPQ_RESOLVE
}

const LibPq& LibPq::Get()
{
    // Built on the first call only, and shared by every caller after that.
    static const LibPq library;
    return library;
}
