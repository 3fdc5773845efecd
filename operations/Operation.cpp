#include "operations/Operation.h"

namespace Operation {

void Report(const Progress& progress, qint64 done, qint64 total)
{
    if (progress && !progress(done, total))
        throw Stopped();
}

} // namespace Operation
