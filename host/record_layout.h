// The host's record layout, pinned field by field for each platform the module
// is built for: a field that moves breaks the build instead of the host. The
// columns are x86-64 Linux, i386 Linux and i686 Windows. The two 32-bit
// layouts differ: Windows aligns a double in a record to 8 bytes, i386 Linux
// to 4, so HostServices' request reals sit further on under Windows.
#ifndef VELQOAO_HOST_RECORD_LAYOUT_H
#define VELQOAO_HOST_RECORD_LAYOUT_H

#include "host/block_record.h"

#include <cstddef>

#if defined(__x86_64__) && defined(__linux__)
// The platform test picks one column and the other two arguments vanish in preprocessing. The
// parentheses keep the value whole inside the comparisons of the pin macros, so a column could
// also hold a sum such as 8 + 4.
#define VELQO_LAYOUT(x86_64_linux, i386_linux, i686_windows) (x86_64_linux)
#elif defined(__i386__) && defined(__linux__)
#define VELQO_LAYOUT(x86_64_linux, i386_linux, i686_windows) (i386_linux)
#elif defined(__i386__) && defined(_WIN32)
#define VELQO_LAYOUT(x86_64_linux, i386_linux, i686_windows) (i686_windows)
#else
#error "the host's record layout is pinned for x86-64 Linux, i386 Linux and i686 Windows only"
#endif

// A size pin catches what the offsets cannot show: a field added after the last one, or tail
// padding that changes. #record turns the type's name into text, so a failed assertion names the
// record.
#define VELQO_PIN_SIZE(record, a, b, c)                                                            \
    static_assert(sizeof(record) == VELQO_LAYOUT(a, b, c), "size of " #record)
// Both pin macros take their numbers in the order of VELQO_LAYOUT's parameters. Swapped columns
// would check one platform against another's numbers, which goes unnoticed where the two happen to
// be equal.
#define VELQO_PIN(record, field, a, b, c)                                                          \
    static_assert(offsetof(record, field) == VELQO_LAYOUT(a, b, c),                                \
                  "offset of " #record "::" #field)

// 38 fields of 4 bytes make 152 bytes, and with no pointer among them the three columns agree.
// Field k sits at 4 * k: recordVersion is field 19, at 76.
VELQO_PIN_SIZE(BlockSizes, 152, 152, 152);
VELQO_PIN(BlockSizes, word0, 0, 0, 0);
VELQO_PIN(BlockSizes, word1, 4, 4, 4);
VELQO_PIN(BlockSizes, numOutputPorts, 8, 8, 8);
VELQO_PIN(BlockSizes, numInputPorts, 12, 12, 12);
VELQO_PIN(BlockSizes, hostArgWord, 16, 16, 16);
VELQO_PIN(BlockSizes, word5, 20, 20, 20);
VELQO_PIN(BlockSizes, numSampleTimes, 24, 24, 24);
VELQO_PIN(BlockSizes, numDialogParamsExpected, 28, 28, 28);
VELQO_PIN(BlockSizes, count8, 32, 32, 32);
VELQO_PIN(BlockSizes, count9, 36, 36, 36);
VELQO_PIN(BlockSizes, count10, 40, 40, 40);
VELQO_PIN(BlockSizes, word11, 44, 44, 44);
VELQO_PIN(BlockSizes, word12, 48, 48, 48);
VELQO_PIN(BlockSizes, word13, 52, 52, 52);
VELQO_PIN(BlockSizes, word14, 56, 56, 56);
VELQO_PIN(BlockSizes, word15, 60, 60, 60);
VELQO_PIN(BlockSizes, word16, 64, 64, 64);
VELQO_PIN(BlockSizes, word17, 68, 68, 68);
VELQO_PIN(BlockSizes, word18, 72, 72, 72);
VELQO_PIN(BlockSizes, recordVersion, 76, 76, 76);
VELQO_PIN(BlockSizes, word20, 80, 80, 80);
VELQO_PIN(BlockSizes, word21, 84, 84, 84);
VELQO_PIN(BlockSizes, word22, 88, 88, 88);
VELQO_PIN(BlockSizes, options, 92, 92, 92);
VELQO_PIN(BlockSizes, word24, 96, 96, 96);
VELQO_PIN(BlockSizes, word25, 100, 100, 100);
VELQO_PIN(BlockSizes, word26, 104, 104, 104);
VELQO_PIN(BlockSizes, word27, 108, 108, 108);
VELQO_PIN(BlockSizes, word28, 112, 112, 112);
VELQO_PIN(BlockSizes, word29, 116, 116, 116);
VELQO_PIN(BlockSizes, word30, 120, 120, 120);
VELQO_PIN(BlockSizes, sizeFlags, 124, 124, 124);
VELQO_PIN(BlockSizes, word32, 128, 128, 128);
VELQO_PIN(BlockSizes, word33, 132, 132, 132);
VELQO_PIN(BlockSizes, word34, 136, 136, 136);
VELQO_PIN(BlockSizes, word35, 140, 140, 140);
VELQO_PIN(BlockSizes, word36, 144, 144, 144);
VELQO_PIN(BlockSizes, word37, 148, 148, 148);

// Three 4-byte fields. The ports lie one after another in an array, so a wrong size would misplace
// each port after the first: port 2 starts at 2 * 12 = 24.
VELQO_PIN_SIZE(InputPortRecord, 12, 12, 12);
VELQO_PIN(InputPortRecord, width, 0, 0, 0);
VELQO_PIN(InputPortRecord, directFeedthrough, 4, 4, 4);
VELQO_PIN(InputPortRecord, portAttribs, 8, 8, 8);

VELQO_PIN_SIZE(OutputPortRecord, 16, 8, 8);
VELQO_PIN(OutputPortRecord, width, 0, 0, 0);
// On x86-64 this 8-byte field needs a multiple of 8, so 4 bytes of padding follow width and the
// record takes 4 + 4 + 8 = 16. In 32 bits it follows width directly, 4 + 4 = 8.
VELQO_PIN(OutputPortRecord, signalData, 8, 4, 4);

// Four slots of one pointer each, 4 * 8 = 32 or 4 * 4 = 16. A slot inserted or reordered would
// make a call through a later slot reach another method.
VELQO_PIN_SIZE(PortMethodSlots, 32, 16, 16);
VELQO_PIN(PortMethodSlots, mdlSetInputPortFrameData, 0, 0, 0);
VELQO_PIN(PortMethodSlots, mdlSetDefaultPortDimensionInfo, 8, 4, 4);
VELQO_PIN(PortMethodSlots, mdlSetDefaultPortDataTypes, 16, 8, 8);
VELQO_PIN(PortMethodSlots, mdlSetDefaultPortComplexSignals, 24, 12, 12);

VELQO_PIN_SIZE(HostServices, 64, 44, 48);
VELQO_PIN(HostServices, hostMode, 0, 0, 0);
VELQO_PIN(HostServices, fatalErrorFlag, 4, 4, 4);
VELQO_PIN(HostServices, dimsRequestArg, 8, 8, 8);
VELQO_PIN(HostServices, nameValueWriter, 16, 12, 12);
VELQO_PIN(HostServices, writerContext, 24, 16, 16);
VELQO_PIN(HostServices, runtimeParamService, 32, 20, 20);
VELQO_PIN(HostServices, intRequestArg, 40, 24, 24);
// In 32 bits intRequestArg ends at 28. i386 Linux places the double right there, while Windows
// moves on to the next multiple of 8, 32. The second real follows 8 bytes later, at 36 or 40,
// which gives the sizes 44 and 48.
VELQO_PIN(HostServices, periodRequestArg, 48, 28, 32);
VELQO_PIN(HostServices, offsetRequestArg, 56, 36, 40);

VELQO_PIN_SIZE(RuntimeParamRecord, 72, 44, 44);
VELQO_PIN(RuntimeParamRecord, name, 0, 0, 0);
// A 4-byte count ahead of a pointer costs 4 bytes of padding on x86-64: numDims ends at 12 and
// dims starts at 16. numDialogParamIndices does the same further down, from 52 to 56.
VELQO_PIN(RuntimeParamRecord, numDims, 8, 4, 4);
VELQO_PIN(RuntimeParamRecord, dims, 16, 8, 8);
VELQO_PIN(RuntimeParamRecord, dataType, 24, 12, 12);
VELQO_PIN(RuntimeParamRecord, complexFlag, 28, 16, 16);
// dataType and complexFlag fill bytes 24 to 31 on x86-64, so this pointer needs no padding before
// it.
VELQO_PIN(RuntimeParamRecord, data, 32, 20, 20);
VELQO_PIN(RuntimeParamRecord, dataAttribs, 40, 24, 24);
VELQO_PIN(RuntimeParamRecord, numDialogParamIndices, 48, 28, 28);
VELQO_PIN(RuntimeParamRecord, dialogParamIndices, 56, 32, 32);
VELQO_PIN(RuntimeParamRecord, transformedFlag, 64, 36, 36);
VELQO_PIN(RuntimeParamRecord, matrixOutputFlag, 68, 40, 40);

// Nineteen pointers: 19 * 8 = 152 and 19 * 4 = 76. Slot k lies at k * 8 or k * 4, so mdlOutputs,
// slot 14, is at 112 or 56.
VELQO_PIN_SIZE(MethodSlots, 152, 76, 76);
VELQO_PIN(MethodSlots, mdlInitializeSizes, 0, 0, 0);
VELQO_PIN(MethodSlots, mdlSetInputPortWidth, 8, 4, 4);
VELQO_PIN(MethodSlots, mdlSetOutputPortWidth, 16, 8, 8);
VELQO_PIN(MethodSlots, mdlSetInputPortDataType, 24, 12, 12);
VELQO_PIN(MethodSlots, mdlSetOutputPortDataType, 32, 16, 16);
VELQO_PIN(MethodSlots, mdlSetupSampleTimes, 40, 20, 20);
VELQO_PIN(MethodSlots, mdlSetInputPortSampleTime, 48, 24, 24);
VELQO_PIN(MethodSlots, mdlSetOutputPortSampleTime, 56, 28, 28);
VELQO_PIN(MethodSlots, mdlSetWorkWidths, 64, 32, 32);
VELQO_PIN(MethodSlots, mdlRTW, 72, 36, 36);
VELQO_PIN(MethodSlots, mdlStart, 80, 40, 40);
VELQO_PIN(MethodSlots, mdlCheckParameters, 88, 44, 44);
VELQO_PIN(MethodSlots, mdlProcessParameters, 96, 48, 48);
VELQO_PIN(MethodSlots, mdlGetTimeOfNextVarHit, 104, 52, 52);
VELQO_PIN(MethodSlots, mdlOutputs, 112, 56, 56);
VELQO_PIN(MethodSlots, mdlZeroCrossings, 120, 60, 60);
VELQO_PIN(MethodSlots, mdlCleanup, 128, 64, 64);
VELQO_PIN(MethodSlots, mdlSetInputPortComplexSignal, 136, 68, 68);
VELQO_PIN(MethodSlots, mdlSetOutputPortComplexSignal, 144, 72, 72);

VELQO_PIN_SIZE(BlockRecord, 448, 300, 300);
VELQO_PIN(BlockRecord, blockName, 0, 0, 0);
VELQO_PIN(BlockRecord, blockPath, 8, 4, 4);
VELQO_PIN(BlockRecord, rootRecord, 16, 8, 8);
VELQO_PIN(BlockRecord, errorStatus, 24, 12, 12);
VELQO_PIN(BlockRecord, sizes, 32, 16, 16);
// BlockSizes is held by value, so its 152 bytes lie between sizes and this field: 32 + 152 = 184,
// and 16 + 152 = 168. Any change of its size moves everything from here on.
VELQO_PIN(BlockRecord, setNumInputPorts, 184, 168, 168);
VELQO_PIN(BlockRecord, setNumInputPortsContext, 192, 172, 172);
VELQO_PIN(BlockRecord, setNumOutputPorts, 200, 176, 176);
VELQO_PIN(BlockRecord, setNumOutputPortsContext, 208, 180, 180);
VELQO_PIN(BlockRecord, inputPorts, 216, 184, 184);
VELQO_PIN(BlockRecord, outputPorts, 224, 188, 188);
VELQO_PIN(BlockRecord, numDialogParams, 232, 192, 192);
VELQO_PIN(BlockRecord, dialogParams, 240, 196, 196);
VELQO_PIN(BlockRecord, dialogParamAttribs, 248, 200, 200);
VELQO_PIN(BlockRecord, runtimeParams, 256, 204, 204);
VELQO_PIN(BlockRecord, portMethodSlots, 264, 208, 208);
VELQO_PIN(BlockRecord, hostServices, 272, 212, 212);
VELQO_PIN(BlockRecord, sampleTimePeriods, 280, 216, 216);
VELQO_PIN(BlockRecord, sampleTimeOffsets, 288, 220, 220);
// MethodSlots is held by value too and ends the record: 296 + 152 = 448, and 224 + 76 = 300, the
// sizes pinned above.
VELQO_PIN(BlockRecord, methods, 296, 224, 224);

#undef VELQO_PIN
#undef VELQO_PIN_SIZE
#undef VELQO_LAYOUT

#endif
