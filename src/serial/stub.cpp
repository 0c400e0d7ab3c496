// Placeholder bodies until this folder is built; delete when replaced.
#include "vexa.h"

extern "C" {
VEXA_API int32_t VEXA_CALL VexaOpenPort(PortRecord */*record*/, uint32_t /*baudRate*/, int32_t /*portNumber*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaClosePort(PortRecord */*record*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaPurgePort(PortRecord */*record*/, uint32_t /*flags*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaReadPort(PortRecord */*record*/, void */*buffer*/, uint32_t /*count*/, int32_t /*wait*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaAsciiRead(PortRecord */*record*/, void */*buffer*/, uint32_t /*count*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaAsciiReadLine(PortRecord */*record*/, char */*buffer*/, uint32_t /*length*/, int32_t /*stripCr*/, int32_t /*timeoutMs*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaBinaryReadBytes(PortRecord */*record*/, void */*buffer*/, uint32_t /*count*/, int32_t /*timeoutMs*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaWritePort(PortRecord */*record*/, const void */*data*/, uint32_t /*length*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSendStr(PortRecord */*record*/, const char */*text*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSendBinary(PortRecord */*record*/, const void */*data*/, int32_t /*length*/) { return 0; }
}
