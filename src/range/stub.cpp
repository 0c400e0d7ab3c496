// Placeholder bodies until this folder is built; delete when replaced.
#include "vexa.h"

extern "C" {
VEXA_API int32_t VEXA_CALL VexaProcessSamples(uint32_t /*card*/, const RawSample */*samples*/, ProcessedSample */*results*/, uint32_t /*count*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaRaw2Range(int32_t /*calValue*/, const RawSample */*sample*/, RangeRecord */*record*/, int32_t /*flag*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaLoadCalibrationData(uint32_t /*card*/, const char */*fileName*/) { return 0; }
}
