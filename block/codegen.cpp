// Code-generation settings: the board's name, address and options, written
// through the shell's checked name-value writer.
#include "block/analog_output.h"
#include "host/conversions.h"

std::int32_t mdlRTW(BlockRecord* record) {
    if (!hasAllDialogParams(record)) {
        return 0;
    }
    char drvName[kBoardNameSize];
    copyDrvName(record, drvName, sizeof drvName);
    std::int32_t status = ssWriteRTWNameValuePair(record, kWriteString, "DrvName", drvName);
    if (status == 0) {
        return 0;
    }

    std::uint32_t address = truncateLow32(firstReal(dialogParam(record, kDrvAddress)));
    status =
        ssWriteRTWNameValuePair(record, kWriteScalar, "DrvAddress", &address, kHostDataTypeUint32);
    if (status == 0) {
        return 0;
    }

    // Options of another class have no reals: the writer's check refuses the
    // missing value rather than pass their bytes on as reals.
    const HostArray* options = dialogParam(record, kDrvOptions);
    return ssWriteRTWNameValuePair(record, kWriteVector, "DrvOptions", realsOf(options),
                                   kHostDataTypeReal, mxGetNumberOfElements(options));
}
