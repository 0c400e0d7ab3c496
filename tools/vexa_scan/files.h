// How the tools put a file on disk without ever losing an earlier one or writing through a name
// someone else planted: each output is written to a temporary file of its own beside the target
// and renamed over the target only when complete.
//
// The temporary file has a fresh name (TARGET.XXXXXX.part) and is created exclusively: where
// anything stands at that name already (a file, a symbolic link, a link to a folder), another
// name is tried, so that no pre-existing file is ever opened, truncated or followed. Its mode is
// the umask's (0666 less the umask; on Windows the folder's inherited permissions). Committed,
// it is flushed to the disk before the rename, so that a crash leaves the earlier target or the
// complete new one, never half of it. A symbolic link at the target itself is replaced by the
// rename, never written through.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vexa::scan {

// One output being written. Not committed (an error, an interrupt before anything was
// acquired), the temporary file is removed and the target left as it was.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // Creates the temporary file beside target; false with a message.
    bool open(const std::string &target, std::string &error);
    bool isOpen() const { return file_ != nullptr; }
    const std::string &target() const { return target_; }
    // The temporary file's name while open, empty otherwise.
    const std::string &temporary() const { return temp_; }
    // Writes bytes at the end; false when the disk refused them (or the file is not open).
    bool write(const void *data, std::size_t size) {
        return file_ != nullptr && std::fwrite(data, 1, size, file_) == size;
    }
    bool write(const std::string &text) { return write(text.data(), text.size()); }
    // The file's size so far (where the next write goes); -1 when not open or unknown.
    long position() const;
    // Writes bytes over what was written at offset `at`, then goes on at the end again.
    bool writeAt(long at, const void *data, std::size_t size);
    // Hands what was written so far to the operating system (a reader of the temporary file
    // sees it; not yet on the disk).
    bool flush() { return file_ != nullptr && std::fflush(file_) == 0; }
    // Flushes the temporary file to the disk, closes it and renames it over the target. False
    // with a message; the target is then untouched. replaced() tells whether a file of that name
    // was there before.
    bool commit(std::string &error);
    bool replaced() const { return replaced_; }
    // Closes and removes the temporary file, if any.
    void discard();

private:
    std::string target_, temp_;
    std::FILE *file_ = nullptr;
    bool replaced_ = false;
};

// For a writer that opens its file by name itself (the simulator's lookup-file writer): it is
// given a name inside a folder created exclusively for it beside the target (only this user can
// reach into it), and what it wrote is flushed and renamed over the target. False with a message
// when the folder cannot be made, the writer fails, or the rename does.
bool WriteByName(const std::string &target, const std::function<bool(const std::string &path)> &writer, bool &replaced,
                 std::string &error);

bool Exists(const std::string &path);

// Creates a new file at exactly path for writing, never opening what stands there already (a
// file, a link, a dangling link): null, with taken set, when anything does; null with taken
// clear on any other failure.
std::FILE *CreateNew(const std::string &path, bool &taken);

// Checks, before anything is acquired, that every target can be written: not a folder, not the
// same file as another target or an input, its folder writable (a temporary file is created
// there and removed again), and, with noOverwrite, not there yet. False with a message.
bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error);

}  // namespace vexa::scan
