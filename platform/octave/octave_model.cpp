// The engine's model from the blocks a user hands velqo_block.
#include "platform/octave/octave_model.h"

#include "platform/octave/host_report.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace vb {

namespace {

using block_params::kDialogCount;
using block_params::kDialogNames;

// A quote inside the text is doubled, as Octave reads it in a single-quoted string: it's becomes
// 'it''s'.
std::string quoted(const std::string& text) {
    std::string literal = "'";
    for (char c : text) {
        literal += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return literal + "'";
}

// Takes a real double matrix that is not empty, as literalOf checks before the call.
std::string realMatrix(const mxArray* value) {
    const double* reals = mxGetPr(value);
    const std::size_t rows = mxGetM(value), columns = mxGetN(value);
    // A single number stands without brackets.
    std::string literal = rows * columns > 1 ? "[" : "";
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            char number[32];
            // Octave stores a matrix column by column, while the literal goes row by row. For [1
            // 2; 3 4] the memory holds 1 3 2 4, and row 0, column 1 is at 1 * 2 + 0 = 2, the
            // number 2.
            std::snprintf(number, sizeof number, "%.15g", reals[c * rows + r]);
            // A space comes before the later numbers of a row, a semicolon before the first number
            // of a later row and nothing before the very first.
            literal += (c > 0 ? " " : r > 0 ? "; " : "") + std::string(number);
        }
    }
    return literal + (rows * columns > 1 ? "]" : "");
}

// The match is exact, case included. An unknown name gives -1, and so does the empty text that
// textOf returns for a missing field.
int paramIndex(const std::string& name) {
    for (std::size_t p = 0; p < kDialogCount; ++p) {
        if (name == kDialogNames[p]) {
            return int(p);
        }
    }
    return -1;
}

void readDialog(const mxArray* blocks, std::size_t k, vh::ModelBlock& block,
                std::array<mxArray*, kDialogCount>& values) {
    const mxArray* literals = mxGetField(blocks, k, "Literals");
    for (std::size_t p = 0; p < kDialogCount; ++p) {
        const mxArray* value = mxGetField(blocks, k, kDialogNames[p]);
        if (value == nullptr) {
            mexErrMsgIdAndTxt("velqo_block:dialog", "block \"%s\" has no %s", block.name.c_str(),
                              kDialogNames[p]);
        }
        // A copy, because readModel destroys the struct array that velqo_model returned as soon as
        // the blocks are read, while the host uses the values for the whole run.
        values[p] = mxDuplicateArray(value);
        // Decided for each value by itself: a Literals cell with four elements serves the first
        // four values, and the rest are written by literalOf.
        const bool given =
            literals != nullptr && mxIsCell(literals) && mxGetNumberOfElements(literals) > p;
        block.dialog[p] = given ? textOf(mxGetCell(literals, p)) : literalOf(value);
    }
    block.dialogLines[block_params::kSampleTimeParam] =
        int(numberOf(mxGetField(blocks, k, "SampleTimeLine"), 0));
}

// The changes by step, in the given order within a step, as the engine takes them.
void readChanges(const mxArray* blocks, std::size_t k, vh::ModelBlock& block,
                 std::vector<mxArray*>& values) {
    const mxArray* changes = mxGetField(blocks, k, "Changes");
    // A Changes field that is absent or not a struct array counts as no changes.
    const std::size_t count =
        changes != nullptr && mxIsStruct(changes) ? mxGetNumberOfElements(changes) : 0;
    std::vector<vh::ParamChange> read(count);
    // These point to the caller's arrays; the copies are made only once the order is known and
    // every change has passed its checks.
    std::vector<const mxArray*> given(count);
    for (std::size_t c = 0; c < count; ++c) {
        vh::ParamChange& change = read[c];
        change.step = stepCountOf(mxGetField(changes, c, "Step"), 0,
                                  "block \"" + block.name + "\": the Step of a change");
        change.param = paramIndex(textOf(mxGetField(changes, c, "Parameter")));
        given[c] = mxGetField(changes, c, "Value");
        if (change.param < 0 || given[c] == nullptr) {
            mexErrMsgIdAndTxt("velqo_block:change",
                              "block \"%s\": a change needs a Parameter among the nine and a Value",
                              block.name.c_str());
        }
        const mxArray* literal = mxGetField(changes, c, "Literal");
        change.literal = literal != nullptr ? textOf(literal) : literalOf(given[c]);
        change.line = int(numberOf(mxGetField(changes, c, "Line"), 0));
    }
    // Positions are sorted instead of the changes, so that each change and its value stay
    // together. Steps 5, 2, 5 give the order 1, 0, 2: the two changes at step 5 keep their given
    // order.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return read[a].step < read[b].step; });
    for (std::size_t c : order) {
        // Both lists grow in the same loop, so a change and its value share an index, which the
        // host's changeValue relies on.
        block.changes.push_back(read[c]);
        values.push_back(mxDuplicateArray(given[c]));
    }
}

} // namespace

OctaveModel::~OctaveModel() {
    // These are the copies that readDialog and readChanges made; the arrays the user handed over
    // are left alone.
    for (auto& values : dialog) {
        for (mxArray* value : values) {
            mxDestroyArray(value);
        }
    }
    for (auto& values : changes) {
        for (mxArray* value : values) {
            mxDestroyArray(value);
        }
    }
}

void readBlocks(const mxArray* blocks, const std::string& name, const std::string& file,
                OctaveModel& out) {
    out.model.name = name;
    out.model.file = file;
    const std::size_t count = mxGetNumberOfElements(blocks);
    out.model.blocks.reserve(count);
    out.dialog.reserve(count);
    out.changes.reserve(count);
    // Each round adds one element to all three lists, so index k means the same block in each; the
    // host's constructor pairs them by it.
    for (std::size_t k = 0; k < count; ++k) {
        vh::ModelBlock& block = out.model.blocks.emplace_back();
        const mxArray* named = mxGetField(blocks, k, "Name");
        // The name is read before the rest because the errors that follow quote it. An unnamed
        // first block is called "block 1".
        block.name = named != nullptr ? textOf(named) : "block " + std::to_string(k + 1);
        const mxArray* steps = mxGetField(blocks, k, "Steps");
        // An absent or empty Steps leaves the block's own default, so the fallback of 0 does not
        // come into play.
        if (steps != nullptr && !mxIsEmpty(steps)) {
            block.steps = stepCountOf(steps, 0, "block \"" + block.name + "\": Steps");
        }
        readDialog(blocks, k, block, out.dialog.emplace_back());
        readChanges(blocks, k, block, out.changes.emplace_back());
    }
}

std::string literalOf(const mxArray* value) {
    if (mxIsChar(value)) {
        return quoted(textOf(value));
    }
    if (mxIsDouble(value) && !mxIsComplex(value) && mxGetNumberOfDimensions(value) == 2) {
        if (!mxIsEmpty(value)) {
            return realMatrix(value);
        }
        // Only a 0x0 matrix is written as []. One of 0x3 goes on to mat2str, whose text keeps the
        // sizes: zeros(0,3).
        if (mxGetM(value) == 0 && mxGetN(value) == 0) {
            return "[]";
        }
    }
    if (mxIsStruct(value) || mxIsCell(value)) {
        // No literal writes these (mat2str refuses them): their kind and size.
        std::string dims;
        for (mwSize d = 0; d < mxGetNumberOfDimensions(value); ++d) {
            dims += (d == 0 ? "" : "x") + std::to_string(mxGetDimensions(value)[d]);
        }
        return std::string("<") + (mxIsStruct(value) ? "struct" : "cell") + " " + dims + ">";
    }
    // The "class" argument makes mat2str name the type, as in int16([-1 1]). The cast is there
    // because mexCallMATLAB takes its inputs without const.
    mxArray* inputs[2] = {const_cast<mxArray*>(value), mxCreateString("class")};
    mxArray* output = nullptr;
    mexCallMATLAB(1, &output, 2, inputs, "mat2str");
    // Only the option's array is destroyed; the first input belongs to the caller.
    mxDestroyArray(inputs[1]);
    std::string result = textOf(output);
    mxDestroyArray(output);
    return result;
}

} // namespace vb
