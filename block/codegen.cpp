// Code-generation settings: the board's name, address and options, written
// through the shell's checked name-value writer.
#include "block/analog_output.h"
#include "host/conversions.h"

namespace {

const char kNoMemoryMessage[] = "Not enough memory for the driver options of the block";

// Options of another numeric or logical class by value, as the reals they
// stand for, in a block the host reclaims when the call returns: the writer
// takes what it needs during the call. Null, with the message set, when there
// is no block.
const double* optionsAsReals(BlockRecord* record, const DialogNumbers& numbers) {
    auto* reals = static_cast<double*>(mxCalloc(std::size_t(numbers.count), sizeof(double)));
    if (reals == nullptr) {
        reportError(record, kNoMemoryMessage);
        return nullptr;
    }
    for (std::int32_t i = 0; i < numbers.count; ++i) {
        reals[i] = numberAt(numbers, i);
    }
    return reals;
}

} // namespace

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

    const HostArray* options = dialogParam(record, kDrvOptions);
    const std::int32_t count = mxGetNumberOfElements(options);
    // Text, a struct or a cell has no real data: written as null, which the
    // writer's value check refuses unless the value has no elements.
    const double* reals = realsOf(options);
    if (reals == nullptr) {
        const DialogNumbers numbers = numbersOf(options);
        if (holdsNumbers(numbers)) {
            reals = optionsAsReals(record, numbers);
            if (reals == nullptr) {
                return 0;
            }
        }
    }
    return ssWriteRTWNameValuePair(record, kWriteVector, "DrvOptions", reals, kHostDataTypeReal,
                                   count);
}
