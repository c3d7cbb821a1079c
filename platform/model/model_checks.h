// The checks that both model formats make, so that a model reads the same and
// a mistake is told the same way whichever format it is written in. Each
// failure throws ModelError for `file` and `line`.
#ifndef VELQO_PLATFORM_MODEL_CHECKS_H
#define VELQO_PLATFORM_MODEL_CHECKS_H

#include "platform/model/model.h"
#include "platform/model/model_error.h"

#include <cstdint>
#include <string>

namespace vh::detail {

// The model's name: the file's name without folders and extension.
std::string modelNameOf(const std::string& file);
// `text` fit for a one-line message: control bytes shown as '?', long texts cut.
std::string shownText(const std::string& text);
// A block's name is not blank and holds none of [ ] / " or a control character.
void checkBlockName(const std::string& file, int line, const std::string& name);
// The index of dialog parameter `name`; an unknown name fails, naming the known
// one it differs from in case only, or else all names and `others` (", and
// steps"; may be empty), the other words allowed where a name may stand.
int paramIndexOf(const std::string& file, int line, const std::string& name,
                 const std::string& others);
// A literal's value, as written, which must be one the interpreter parses.
ModelValue parseParamLiteral(const std::string& file, int line, const std::string& name,
                             const std::string& value);
// Fails with "WHAT must be a whole number of 0 or more, not "TEXT"".
[[noreturn]] void notAStepCount(const std::string& file, int line, const std::string& what,
                                const std::string& text);
// "NAME changed twice at step S (first on line L)".
std::string changedTwice(const std::string& name, std::int64_t step, int firstLine);
// At the end of a block: all nine dialog parameters are given (a line of 0 is
// one not given), and the changes are put in step order, each step's in the
// order written.
void finishModelBlock(const std::string& file, ModelBlock& block);

} // namespace vh::detail

#endif
