// The files a simulate run writes, checked before the run.
#include "tools/run_targets.h"

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace vt {

namespace {

// Turns the output files a simulate request names into a list and refuses, before the run, those
// that clash or cannot be written. outputTargets() builds the list; checkTargets() compares each
// entry with the earlier ones through sameFile(), then hands it to checkOutputTarget() with the
// run's inputs. Either refusal leaves as a Failure with kUsageError, worded by cannotWrite().
std::string sameFileKey(const std::string& path) {
    std::error_code error;
    // A target may not exist yet: weakly_canonical resolves the part of the path that does and
    // keeps the rest.
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : resolved.string();
}

// One file however named: by its path, links followed, or, for files that
// exist, as the system tells (hard links).
bool sameFile(const std::string& one, const std::string& other) {
    std::error_code error;
    return sameFileKey(one) == sameFileKey(other) ||
           (std::filesystem::equivalent(one, other, error) && !error);
}

} // namespace

std::vector<OutputTarget> outputTargets(const SimulateRequest& request) {
    std::vector<OutputTarget> targets;
    if (request.rtwFile) {
        targets.push_back({"the code-generation record", *request.rtwFile});
    }
    if (request.outputsFile) {
        targets.push_back({"the outputs file", *request.outputsFile});
    }
    if (request.plotFile) {
        targets.push_back({"the picture", *request.plotFile});
    }
    return targets;
}

std::string cannotWrite(const char* what, const std::string& path, const std::string& why) {
    return std::string("cannot write ") + what + " " + shown(path) + ": " + why;
}

ReaderWait waitNotice(const char* what, const std::string& path) {
    // The path is copied into the closure, but of what only the pointer: its text must outlive the
    // notice, as the literals from outputTargets() do.
    return [what, path] {
        std::cerr << "velqo-host: waiting for a process to read " << what << " " << shown(path)
                  << " (a FIFO)\n";
    };
}

void checkTargets(const std::vector<OutputTarget>& targets, const std::vector<RunInput>& inputs) {
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const OutputTarget& target = targets[k];
        // Each pair is tested once and the later entry refused: with only outputs and picture
        // given, both as a.txt, k = 1 and j = 0 report that the picture is also the outputs file.
        for (std::size_t j = 0; j < k; ++j) {
            if (sameFile(targets[j].path, target.path)) {
                throw Failure{kUsageError,
                              cannotWrite(target.what, target.path,
                                          std::string("it is also ") + targets[j].what)};
            }
        }
        try {
            checkOutputTarget(target.path, inputs);
        } catch (const WriteError& e) {
            throw Failure{kUsageError, cannotWrite(target.what, target.path, e.what())};
        }
    }
}

} // namespace vt
