// Placeholder bodies until this folder is built; delete when replaced.
#include "vexa.h"

extern "C" {
VEXA_API int32_t VEXA_CALL VexaLaserOn(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaLaserOff(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSamplingEnable(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSamplingDisable(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetSampleEnBit(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaEnableInterrupts(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaDisableInterrupts(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetPollMode(uint32_t /*card*/, int32_t /*flag*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaClearOverflow(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaClearL1OverflowFlag(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaClearSampleBuffer(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaDataAvailable(uint32_t /*card*/, uint32_t */*records*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetOverflowStatus(uint32_t /*card*/, int32_t */*flag*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetMotorPower(uint32_t /*card*/, uint32_t /*motor*/, uint32_t /*power*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaClearEncoder(uint32_t /*card*/, uint32_t /*selection*/, int32_t /*flag*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaCalibrateEncoder(uint32_t /*card*/, uint32_t /*encoder*/, uint32_t /*zeroOffset*/, uint32_t /*countsPerRevolution*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetSampleDiv(uint32_t /*card*/, uint32_t /*divider*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetRangeDiv(uint32_t /*card*/, uint32_t /*divider*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaReadWord(uint32_t /*card*/, uint32_t /*reg*/, uint16_t */*value*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaWriteWord(uint32_t /*card*/, uint32_t /*reg*/, uint32_t /*value*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaBenchPciRead(uint32_t /*card*/, uint32_t /*w0*/, uint32_t /*w1*/, uint32_t /*w2*/, uint32_t /*w3*/, uint32_t /*w4*/, uint32_t /*w5*/, uint32_t /*w6*/, uint32_t */*block*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetDpcReadTime(uint32_t /*card*/, uint32_t */*block*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetBufferedSamples(uint32_t /*card*/, RawSample */*buffer*/, uint32_t /*n*/, int32_t */*count*/, int32_t /*mode*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSamplingModeInit(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaCalibrate(uint32_t /*card*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaGetCalValue(uint32_t /*card*/, int32_t */*value*/) { return 0; }
VEXA_API int32_t VEXA_CALL VexaSetCalValue(uint32_t /*card*/, int32_t /*value*/) { return 0; }
}
