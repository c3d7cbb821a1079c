// The files a simulate run writes, as its messages name them, and their
// checks before the run: none is an input or another target, each can be
// written.
#ifndef VELQO_TOOLS_RUN_TARGETS_H
#define VELQO_TOOLS_RUN_TARGETS_H

#include "tools/record_file.h"
#include "tools/simulate_command.h"

#include <string>
#include <vector>

namespace vt {

// A file the run writes, as messages name it.
struct OutputTarget {
    const char* what; // "the code-generation record"
    std::string path;
};

std::vector<OutputTarget> outputTargets(const SimulateRequest& request);

std::string cannotWrite(const char* what, const std::string& path, const std::string& why);

// A FIFO's open waits for its reader: told, so that the run does not seem to hang.
ReaderWait waitNotice(const char* what, const std::string& path);

// Refuses a target that is one of the run's inputs or another target, or
// cannot be written; before the run, which may be long.
void checkTargets(const std::vector<OutputTarget>& targets, const std::vector<RunInput>& inputs);

} // namespace vt

#endif
