// The environment, scratch folders and child programs, on POSIX and on Windows.
#include "tests/system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velqotest {

namespace {

// Gives the tests one set of calls for work that POSIX and Windows do differently: changing
// variables, making scratch folders, running a program and asking whether memory is writable.
// runProgram settles the child's streams, folder and variables before the program starts; on
// Windows the parent prepares them as handles and an environment block, on POSIX the forked child
// changes itself and then calls execv. Its settings reach only the child, while setEnvironment and
// unsetEnvironment change the calling process. The remaining functions split text and read files
// and folders with standard C++ alone.
unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back.
std::string quoteArgument(const std::string& argument) {
    // An empty argument must be quoted too, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    // The length of the current run of backslashes, held back until the next character tells how
    // many to write. One backslash before a quote becomes 2 * 1 + 1 = 3 and then the quote; one
    // before a letter stays one.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote, where each must be doubled.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

bool sameName(const std::string& a, const std::string& b) {
    // Windows variable names ignore case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for negative values, which a plain char above 127 can have,
               // hence the casts.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string variableName(const std::string& entry) {
    // Entries such as "=C:=C:\dir" start with '='; their name includes it.
    std::size_t equals = entry.find('=', 1);
    // Without a second '=' the position is npos and the whole entry is the name.
    return entry.substr(0, equals);
}

// The child's environment block: ours without `unset` and with `added`.
std::string environmentBlock(const std::vector<std::string>& added,
                             const std::vector<std::string>& unset) {
    std::vector<std::string> entries;
    LPCH strings = GetEnvironmentStringsA();
    // The strings lie one after another, each with its own NUL, and an empty one ends the list.
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::string name = variableName(entry);
        // A variable that is set anew is dropped from the inherited ones, so its name does not
        // occur twice in the block.
        auto named = [&](const std::string& other) { return sameName(name, variableName(other)); };
        bool dropped = std::any_of(unset.begin(), unset.end(),
                                   [&](const std::string& n) { return sameName(name, n); }) ||
                       std::any_of(added.begin(), added.end(), named);
        if (!dropped) {
            entries.emplace_back(entry);
        }
    }
    FreeEnvironmentStringsA(strings);
    entries.insert(entries.end(), added.begin(), added.end());
    // Windows expects the block sorted by name without regard to case. Only the names are
    // compared, as the '=' and the value would otherwise affect the order.
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return lstrcmpiA(variableName(a).c_str(), variableName(b).c_str()) < 0;
    });
    std::string block;
    for (const std::string& entry : entries) {
        block += entry;
        block += '\0';
    }
    // The block ends with a second NUL: A=1 and B=2 become A=1\0B=2\0\0. The string's own length
    // covers these NULs, but c_str() read as a C string would stop at the first.
    block += '\0';
    return block;
}

// The TRUE makes the handle inheritable, without which the child could not use it as a standard
// stream. Failure gives INVALID_HANDLE_VALUE, not null.
HANDLE inheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

} // namespace

void setEnvironment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    // The 1 replaces a value that is already there.
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnvironment(const std::string& name) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), ""); // an empty value removes the variable
#else
    unsetenv(name.c_str());
#endif
}

std::string makeScratchFolder() {
    // Atomic, so that threads calling at once get different numbers. The process id keeps apart
    // processes running side by side, and the clock value helps when an id is used again.
    static std::atomic<unsigned> serial{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path folder =
            base / ("velqo-" + std::to_string(processId()) + "-" + std::to_string(now) + "-" +
                    std::to_string(serial++));
        // False means that the name is taken, so the next attempt tries another serial number.
        // Only a folder created by this very call is returned, which is why it is empty. Other
        // failures throw.
        if (std::filesystem::create_directory(folder)) {
            return folder.string();
        }
    }
    throw std::runtime_error("no scratch folder under " + base.string());
}

void removeFolder(const std::string& path) {
    // With an error code remove_all reports failure instead of throwing, so a folder that cannot
    // be removed does not fail a test during its cleanup.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::vector<std::string>& environment,
               const std::vector<std::string>& unset, const std::string& outFile,
               const std::string& errFile) {
#if defined(_WIN32)
    std::string commandLine = quoteArgument(program);
    for (const std::string& argument : arguments) {
        commandLine += " " + quoteArgument(argument);
    }
    std::string block = environmentBlock(environment, unset);
    HANDLE input = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = inheritableFile(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errors = inheritableFile(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    // Stays -1 unless the files open, the process starts and its exit code can be read.
    int status = -1;
    if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
        errors != INVALID_HANDLE_VALUE) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = errors;
        PROCESS_INFORMATION process{};
        // The program is named separately from the command line, so Windows does not have to
        // search for it. TRUE lets the child inherit the three handles.
        if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                           block.data(), folder.c_str(), &startup, &process)) {
            DWORD code = 0;
            WaitForSingleObject(process.hProcess, INFINITE);
            if (GetExitCodeProcess(process.hProcess, &code)) {
                status = static_cast<int>(code);
            }
            // The thread handle comes with the process whether wanted or not, and each has to be
            // closed.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // Reached on failure too, when some of the files may have opened and others not.
    for (HANDLE handle : {input, output, errors}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return status;
#else
    pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        // Both files are opened before chdir, so relative paths start from the caller's folder, as
        // they do on Windows.
        int output = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errors = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
            dup2(errors, 2) < 0 || chdir(folder.c_str()) != 0) {
            // _exit skips exit handlers and stream buffers, which fork copied from the parent;
            // with exit, buffered output could be written twice.
            _exit(127);
        }
        // Removal comes first, so a name given in both lists ends up set, as on Windows.
        for (const std::string& name : unset) {
            unsetenv(name.c_str());
        }
        for (const std::string& setting : environment) {
            // Split at the first '=', so A=b=c sets A to b=c.
            std::size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        // execv does not write to these strings, but its signature takes non-const pointers. They
        // point into `program` and `arguments`, which live until the call.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // Returns only on failure. It searches no PATH and runs after chdir, so a relative program
        // path starts from `folder`.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A child ended by a signal has no exit status, so it counts as abnormal.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
#endif
}

#if defined(_WIN32)
bool isWritableMemory(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) {
        return false;
    }
    const DWORD writable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Protect can carry modifier bits next to the access kind, hence a mask and not a comparison.
    // Copy-on-write pages count as writable: a write gives the process its own copy.
    return (info.Protect & writable) != 0;
}
#else
bool isWritableMemory(const void* address) {
    // Each line: "start-end perms offset dev inode path", addresses in hex.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos || perms.size() < 2) {
            continue;
        }
        const auto start = std::uintptr_t(std::stoull(range.substr(0, dash), nullptr, 16));
        const auto end = std::uintptr_t(std::stoull(range.substr(dash + 1), nullptr, 16));
        // The end lies outside the range: 1000-3000 covers 0x1000 to 0x2fff. The second permission
        // letter is 'w' or '-'. An address in no range falls through to false.
        if (at >= start && at < end) {
            return perms[1] == 'w';
        }
    }
    return false;
}
#endif

std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty(), so that '' gives an empty word instead of none. Quoted and
    // plain pieces without a blank between them join: a'b c'"d" is the one word ab cd.
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'') {
            std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                throw std::invalid_argument("unterminated ' in: " + line);
            }
            word += line.substr(i + 1, end - i - 1);
            // Puts i on the closing quote, which the loop's own ++i then passes.
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // A backslash before any other character is kept, so "a\b" stays a\b.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word += line[i];
            }
            if (i >= line.size()) {
                throw std::invalid_argument("unterminated \" in: " + line);
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps Windows from turning CR LF into LF.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator's order is unspecified, so tests could not compare the list without sorting.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line, while one in the middle counts: "a\n\nb\n" gives a, an
    // empty line and b.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace velqotest
