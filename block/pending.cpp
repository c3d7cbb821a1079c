// Methods whose behaviour is still being written; they do nothing yet.
#include "block/analog_output.h"

char messageBuffer[256];
char valueMessageBuffer[91];
void mdlStart(BlockRecord*) {}
void mdlCheckParameters(BlockRecord*) {}
std::int32_t mdlSetWorkWidths(BlockRecord*) { return 0; }
void mdlProcessParameters(BlockRecord*) {}
void mdlCleanup(BlockRecord*) {}
std::int32_t mdlRTW(BlockRecord*) { return 0; }
