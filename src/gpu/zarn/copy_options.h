// The copy pool's and the write log's options reader: their switches, read
// once at start-up and handed to both before the back end's first copy.
#pragma once

#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_write_log.h"

namespace ZarnCopy {

CopyOptions ReadCopyOptions();

} // namespace ZarnCopy

namespace ZarnWriteLog {

WriteLogOptions ReadWriteLogOptions();

} // namespace ZarnWriteLog
