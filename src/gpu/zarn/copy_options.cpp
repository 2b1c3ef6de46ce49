/*
 * Turns environment variables into the option structs of the copy pool and the write log; nothing
 * is kept here.
 */
#include "gpu/zarn/copy_options.h"

#include <cstdlib>

#include "common/env.h"
#include "gpu/zarn/zarn_threads.h"

namespace ZarnCopy {

CopyOptions ReadCopyOptions() {
    // With ZARN_COPY_THREADS unset and 12 CPUs this gives 3 workers.
    return {ThreadCountFor(std::getenv("ZARN_COPY_THREADS"), ZarnThreads::Available())};
}

} // namespace ZarnCopy

namespace ZarnWriteLog {

WriteLogOptions ReadWriteLogOptions() {
    WriteLogOptions options;
    options.mode = static_cast<int>(Common::EnvNumber("ZARN_WRITE_LOG", 0));
    options.fault_writes = Common::EnvBeginsWith("ZARN_FAULT_WRITES", '1');
    options.clobber_log = Common::EnvBeginsWith("ZARN_CLOBBER_LOG", '1');
    return options;
}

} // namespace ZarnWriteLog
