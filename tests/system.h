// What tests need from the operating system, on POSIX and on Windows: the
// environment, scratch folders and running a program with its output in files.
#ifndef VELQO_TESTS_SYSTEM_H
#define VELQO_TESTS_SYSTEM_H

#include <filesystem>
#include <string>
#include <vector>

namespace velqotest {

void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// A new, empty folder of its own under the system's temporary folder.
std::string makeScratchFolder();
void removeFolder(const std::string& path);

// Runs `program` with `arguments` (no shell between) in `folder`, input from
// the null device, output and errors into the two files. `environment` holds
// NAME=VALUE settings added for the child; `unset` names variables it must not
// see. The exit status, or -1 when the program could not be run or ended
// abnormally.
int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::vector<std::string>& environment,
               const std::vector<std::string>& unset, const std::string& outFile,
               const std::string& errFile);

// The file's bytes as they are; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// True when `address` lies in memory the process may write: a buffer, not a
// constant of a program's or module's read-only data.
bool isWritableMemory(const void* address);

// Splits a command line as a POSIX shell does for words without expansions:
// blanks separate words, '...' quotes literally, "..." quotes with \" and \\.
std::vector<std::string> shellWords(const std::string& line);

// The lines of `text`, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

} // namespace velqotest

#endif
