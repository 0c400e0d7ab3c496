// How vexa-scan puts a file on disk without ever losing an earlier one: it writes under a
// temporary name beside the target and renames it over the target only when complete.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vexa::scan {

// One output being written. The temporary file is TARGET.part, in the target's folder, so that
// the rename stays on one file system. Not committed (an error, an interrupt before anything was
// acquired), the temporary file is removed and the target left as it was.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // Creates TARGET.part; false with a message.
    bool open(const std::string &target, std::string &error);
    std::FILE *get() const { return file_; }
    bool isOpen() const { return file_ != nullptr; }
    const std::string &target() const { return target_; }
    // Closes the temporary file and renames it over the target. False with a message; the
    // target is then untouched. replaced() tells whether a file of that name was there before.
    bool commit(std::string &error);
    bool replaced() const { return replaced_; }
    // Closes and removes the temporary file, if any.
    void discard();

private:
    std::string target_, temp_;
    std::FILE *file_ = nullptr;
    bool replaced_ = false;
};

// The temporary name of a target.
std::string TemporaryName(const std::string &target);
bool Exists(const std::string &path);

// Checks, before anything is acquired, that every target can be written: not a folder, not the
// same file as another target or an input, its folder writable (a temporary file is created
// there and removed again), and, with noOverwrite, not there yet. False with a message.
bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error);

}  // namespace vexa::scan
