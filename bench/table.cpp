// The run's entry point: runs the benchmarks with the console reporter, then
// prints the figures side by side with their floors and the ratios.
#include "bench/support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Reduces a benchmark run to one table of times, allocations and ratios. As the library reports
// runs, the collecting reporter stores a time and its counters under a shortened name. Once the
// run is over, the printing code walks a fixed list of sections and looks its rows up by that
// name. The names in the list must therefore match the shortened ones, and a benchmark that was
// filtered out or failed leaves a gap instead of an error.
struct Figure {
    double ns = 0; // real time per iteration
    std::map<std::string, double> counters;
};

// The name without what the run settings add: "soak/iterations:10000" is "soak".
std::string plainName(const std::string& name) {
    std::string plain;
    std::size_t from = 0;
    // With `<=` an empty last part is still looked at: `from` may equal the size, where substr
    // gives "" and find gives npos, which ends the loop.
    while (from <= name.size()) {
        std::size_t to = name.find('/', from);
        std::string part = name.substr(from, to == std::string::npos ? to : to - from);
        // rfind with position 0 tests for a prefix. Other parts, such as a benchmark's argument,
        // stay: "simulate/1000/iterations:5/real_time" becomes "simulate/1000".
        bool setting = part.rfind("iterations:", 0) == 0 || part.rfind("repeats:", 0) == 0 ||
                       part.rfind("min_time:", 0) == 0 || part == "real_time";
        if (!setting) {
            // The slash goes in only between kept parts, so a setting dropped from the middle
            // leaves no double slash.
            plain += (plain.empty() ? "" : "/") + part;
        }
        if (to == std::string::npos) {
            break;
        }
        from = to + 1;
    }
    return plain;
}

// Keeps each benchmark's figure; of repeated runs, the fastest, which is the
// one least disturbed by whatever else the machine was doing.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, Figure> figures;

    // The base class prints its console lines first, as overriding this method would otherwise
    // silence them.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates (mean, median, deviation) are not runs and would compete with them for
            // the fastest time; zero iterations would divide by zero below.
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) {
                continue;
            }
            Figure figure;
            // The accumulated time is in seconds over the whole run: 0.5 s for 1,000,000
            // iterations gives 500 ns.
            figure.ns = run.real_accumulated_time * 1e9 / double(run.iterations);
            for (const auto& [key, counter] : run.counters) {
                figure.counters[key] = counter.value;
            }
            std::string name = plainName(run.run_name.str());
            auto known = figures.find(name);
            // The figure is replaced whole, so the counters shown belong to the same run as the
            // time. On a tie the earlier run stays.
            if (known == figures.end() || figure.ns < known->second.ns) {
                figures[name] = figure;
            }
        }
    }
};

// A line of the table: a benchmark and what it is compared with (none: "").
struct Row {
    const char* label;
    // Must equal what plainName gives, argument included, as in "refresh_mexFunction/8"; a name
    // that matches no figure drops the row without a message.
    const char* name;
    // Looked up among all figures, so the base may stand in another section or have no row of its
    // own.
    const char* base;
    const char* per = nullptr; // a counter that divides the time, as in ns per block-step
};

// The title's first character also selects the extra lines in printTable ('2' for linearity, '5'
// for steps), so renumbering a section means changing those tests too.
struct Section {
    const char* title;
    std::vector<Row> rows;
};

// Built on the first call and kept. Rows print in the order given, and a benchmark may appear
// twice with different bases, as outputs_blockHost does.
const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        {"1. Outputs (flag 104) against the method through a function pointer; goal <= 3x",
         {{"floor: mdlOutputs through its slot", "outputs_floor", ""},
          {"mexFunction alone, arguments made once", "outputs_mexFunctionBare", "outputs_floor"},
          {"mexFunction inside the host's call books", "outputs_mexFunction", "outputs_floor"},
          {"BlockHost::method", "outputs_blockHost", "outputs_floor"},
          {"BlockHost::method to mexFunction; goal <= 4x", "outputs_blockHost",
           "outputs_mexFunctionBare"}}},
        {"2. Refresh (flag 118) by channel count; goal: no allocation, linear time",
         {{"mexFunction, 1 channel", "refresh_mexFunction/1", ""},
          {"mexFunction, 8 channels", "refresh_mexFunction/8", "refresh_mexFunction/1"},
          {"mexFunction, 64 channels", "refresh_mexFunction/64", "refresh_mexFunction/1"},
          {"BlockHost::method, 1 channel", "refresh_blockHost/1", ""},
          {"BlockHost::method, 8 channels", "refresh_blockHost/8", "refresh_blockHost/1"},
          {"BlockHost::method, 64 channels", "refresh_blockHost/64", "refresh_blockHost/1"}}},
        {"3. Initialization call against building its sizes vector by hand",
         {{"floor: 38-element sizes vector by hand", "initialize_floor", ""},
          {"on the host's record", "initialize_hostRecord", "initialize_floor"},
          {"stand-alone record, nine dialog values", "initialize_standalone", "initialize_floor"}}},
        {"4. Parameter check (flag 112, two board queries) against a board lookup",
         {{"floor: find the board in the parsed database", "check_floor", ""},
          {"one velqoio query through mexCallMATLAB", "check_query", "check_floor"},
          {"its answer alone: copy and destroy the struct", "check_answer", "check_floor"},
          {"mexFunction inside the host's call books", "check_mexFunction", "check_floor"},
          {"BlockHost::method", "check_blockHost", "check_floor"},
          {"for scale: parse the database text", "check_parse", "check_floor"}}},
        {"5. Simulation of 1,000 blocks as velqo-host simulate drives them (ns per block-step)",
         {{"1,000 steps", "simulate/1000", "", "block-steps"},
          {"10,000 steps", "simulate/10000", "simulate/1000", "block-steps"},
          {"1,000 steps, a sine on every channel", "simulate_inputs/1000", "simulate/1000",
           "block-steps"},
          {"10,000 steps, a sine on every channel", "simulate_inputs/10000", "simulate/10000",
           "block-steps"}}},
        {"6. Soak: whole lifecycles of a block (per lifecycle)",
         {{"10,000 lifecycles after 2,000 to warm up", "soak", ""},
          {"1,000 loads of a module copy, a lifecycle each", "loadUnload", "soak"}}},
        {"7. Outputs CSV: 1,000 blocks x 2 channels x 10,000 steps (1,000 with --quick), "
         "ns per block-step; goal: disk speed",
         {{"floor: the same bytes to a file, 64 KiB writes", "csv_floor", "", "block-steps"},
          {"the writer into memory, new values each step", "csv_memory/1", "csv_floor",
           "block-steps"},
          {"the writer to a file, new values each step", "csv_file/1", "csv_floor", "block-steps"},
          {"the writer into memory, values held 100 steps", "csv_memory/100", "csv_floor",
           "block-steps"},
          {"the writer to a file, values held 100 steps", "csv_file/100", "csv_floor",
           "block-steps"}}},
    };
    return all;
}

// The row's figure: the time of a run, or that time per unit of a counter.
double timeOf(const Figure& figure, const Row& row) {
    if (row.per == nullptr) {
        return figure.ns;
    }
    auto found = figure.counters.find(row.per);
    // A missing or zero counter gives 0 instead of a division by zero, and printTable shows no
    // ratio against a base of 0. A time of 50,000,000 ns with a counter of 1,000,000 gives 50.
    return found != figure.counters.end() && found->second > 0 ? figure.ns / found->second : 0;
}

// A dash marks a counter the benchmark did not set, as distinct from a measured "0.00".
std::string counterText(const Figure& figure, const char* key) {
    auto found = figure.counters.find(key);
    if (found == figure.counters.end()) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", found->second);
    return text;
}

void printLinearity(const std::map<std::string, Figure>& figures, const std::string& stem) {
    auto one = figures.find(stem + "/1");
    auto eight = figures.find(stem + "/8");
    auto many = figures.find(stem + "/64");
    if (one == figures.end() || eight == figures.end() || many == figures.end()) {
        return;
    }
    // Subtracting the one-channel time cancels the fixed cost of a call, leaving 7 and 63 added
    // channels. Times of 100, 170 and 730 ns give 10 and 10: equal slopes mean linear time, a
    // larger second one means faster growth.
    double early = (eight->second.ns - one->second.ns) / 7;
    double late = (many->second.ns - one->second.ns) / 63;
    std::printf("   %-46s %9.2f ns per channel from 1 to 8, %.2f from 1 to 64\n",
                (stem + ": slope").c_str(), early, late);
}

// What ten times the steps adds: time per added block-step, peak memory.
void printSteps(const std::map<std::string, Figure>& figures) {
    auto shortRun = figures.find("simulate/1000");
    auto longRun = figures.find("simulate/10000");
    if (shortRun == figures.end() || longRun == figures.end()) {
        return;
    }
    // A missing counter reads as 0, so without block-steps in either run `added` is 0 and the line
    // below is left out.
    auto counter = [](const Figure& figure, const char* key) {
        auto found = figure.counters.find(key);
        return found != figure.counters.end() ? found->second : 0.0;
    };
    // Taking the difference of the two runs cancels the cost they share, such as set-up. With
    // 1,000,000 block-steps in 60 ms and 10,000,000 in 510 ms, the added 9,000,000 cost 450 ms, or
    // 50 ns each.
    double added =
        counter(longRun->second, "block-steps") - counter(shortRun->second, "block-steps");
    if (added > 0) {
        std::printf("   %-46s %11.1f\n", "each block-step beyond 1,000 steps (ns)",
                    (longRun->second.ns - shortRun->second.ns) / added);
    }
    std::printf("   %-46s %11.1f\n", "peak KiB, 10,000 steps less 1,000",
                counter(longRun->second, "peak resident KiB") -
                    counter(shortRun->second, "peak resident KiB"));
}

// The rows of a benchmark run at two sizes (its argument), and how much more
// time the larger costs per the smaller's.
void printScale(const std::map<std::string, Figure>& figures, const std::string& stem,
                const char* what) {
    // Keyed by number because the names sort as text, where "10000" comes before "2000"; the first
    // and last entries are then the smallest and largest input.
    std::map<long long, double> byArgument; // ns
    for (const auto& [name, figure] : figures) {
        // The slash keeps out longer names that merely begin with the stem. atoll then reads the
        // digits after it and stops at the next other character.
        if (name.rfind(stem + "/", 0) == 0) {
            byArgument[std::atoll(name.c_str() + stem.size() + 1)] = figure.ns;
        }
    }
    if (byArgument.size() < 2) {
        return;
    }
    for (const auto& [argument, ns] : byArgument) {
        char label[64];
        std::snprintf(label, sizeof label, "%s, %lld", what, argument);
        std::printf("   %-46s %11.1f ms\n", label, ns / 1e6);
    }
    // For example, 10 ms at 1,000 and 110 ms at 10,000 print as 11.00x the time for 10x the input.
    const auto& [small, smallNs] = *byArgument.begin();
    const auto& [large, largeNs] = *byArgument.rbegin();
    if (smallNs > 0) {
        std::printf("   %-46s %11.2fx the time for %.0fx the input\n", (stem + ": growth").c_str(),
                    largeNs / smallNs, double(large) / double(small));
    }
}

void printTable(const std::map<std::string, Figure>& figures) {
    // The blank first column is 49 wide to match the rows below: three spaces of indent and a
    // 46-character label.
    std::printf("\n%-49s %11s %8s %9s %7s %7s\n", "", "ns/call", "ratio", "mxCalloc", "new",
                "malloc");
    for (const Section& section : sections()) {
        // The title is printed only if at least one row has a figure, so a filtered run shows no
        // empty sections.
        bool any = false;
        for (const Row& row : section.rows) {
            any = any || figures.count(row.name) != 0;
        }
        if (!any) {
            continue;
        }
        std::printf("%s\n", section.title);
        for (const Row& row : section.rows) {
            auto found = figures.find(row.name);
            if (found == figures.end()) {
                continue;
            }
            const Figure& figure = found->second;
            const double shown = timeOf(figure, row);
            std::string ratio = "";
            auto base = figures.find(row.base);
            // The base's time is divided by this row's `per` counter as well, so both sides of the
            // ratio are in the same unit. The column stays blank when there is no base, it did not
            // run, or its time comes out as 0.
            if (*row.base != '\0' && base != figures.end() && timeOf(base->second, row) > 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2fx", shown / timeOf(base->second, row));
                ratio = text;
            }
            std::printf("   %-46s %11.1f %8s %9s %7s %7s\n", row.label, shown, ratio.c_str(),
                        counterText(figure, "mxCalloc").c_str(), counterText(figure, "new").c_str(),
                        counterText(figure, "malloc").c_str());
            // Counters other than the allocations, such as resident memory.
            for (const auto& [key, value] : figure.counters) {
                if (key != "mxCalloc" && key != "new" && key != "malloc") {
                    std::printf("      %-44s %11.1f\n", key.c_str(), value);
                }
            }
        }
        if (section.title[0] == '5') {
            printSteps(figures);
        }
        if (section.title[0] == '2') {
            printLinearity(figures, "refresh_mexFunction");
            printLinearity(figures, "refresh_blockHost");
        }
    }
    // lower_bound gives the first name not before "scale_", which may be an unrelated one such as
    // "simulate/1000"; the prefix test tells the two apart.
    if (figures.lower_bound("scale_") != figures.end() &&
        figures.lower_bound("scale_")->first.rfind("scale_", 0) == 0) {
        std::printf("8. Scale: ten times the input; goal <= 12x the time\n");
        printScale(figures, "scale_blocks", "parse and simulate: blocks");
        printScale(figures, "scale_json_blocks", "the same in JSON: blocks");
        printScale(figures, "scale_boards", "load the database: boards");
        printScale(figures, "scale_csv_signal_blocks", "blocks on one CSV signal: blocks");
    }
    if (!bench::countsHeap()) {
        std::printf("(operator new and malloc are the sanitizer's here: not counted)\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so it must come before the check that treats
    // whatever is left as an error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::host(); // loads the module and defines velqoio, whichever benchmarks run
    CollectingReporter reporter;
    // The table needs the figures this call collects, so it is printed only after the call
    // returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.figures);
    benchmark::Shutdown();
    return 0;
}
