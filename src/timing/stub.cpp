// Placeholder bodies until this folder is built; delete when replaced.
#include "vexa.h"

extern "C" {
VEXA_API int32_t VEXA_CALL VexaSetSamplePeriod(uint32_t /*card*/, PortRecord */*port*/, int32_t /*fValue*/, uint32_t /*period*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetResolution(uint32_t /*card*/, int32_t /*period*/, int32_t /*fValue*/, int32_t */*code*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetMinSamplePeriod(uint32_t /*card*/, int32_t */*period*/) { return 0; }
}
