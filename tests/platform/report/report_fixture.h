// What the report writers' tests share: a small model run through the engine
// on the built module, and the lines of a text.
#ifndef VELQO_TESTS_REPORT_FIXTURE_H
#define VELQO_TESTS_REPORT_FIXTURE_H

#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/model_text.h"
#include "tests/fixture.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velqotest {

// One block on a PCI-6208 with two channels, range 2 (0 to 10 V), run for
// two steps; `more` lines go into its section.
inline std::string reportModel(const std::string& more = "") {
    return "steps = 2\n[block AO]\nSampleTime = 0.001\nDrvName = 'PCI-6208'\nDrvAddress = 768\n"
           "DrvOptions = [0 1]\nChannels = [1 2]\nRangeMode = 1\nVoltRange = 2\n"
           "InitialValue = [0 5]\nFinalValue = 0\n" +
           more;
}

// Runs `text` (named tiny.model) on the built module with the built-in boards.
inline vh::SimulationReport simulateText(const std::string& text,
                                         const vh::SimulationOptions& options = {}) {
    resetHostState();
    vh::defineVelqoio();
    const vh::Model model = vh::parseModel(text, "tiny.model");
    vh::SimulationReport report = vh::simulate(host(), model, options);
    EXPECT_TRUE(vh::allocator().violations.empty());
    resetHostState();
    return report;
}

// Whether `text` has `line` as one of its lines.
inline bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : linesOf(text)) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

} // namespace velqotest

#endif
