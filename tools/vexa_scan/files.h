// How the tools put a file on disk without ever losing an earlier one, writing through a name
// someone else planted, or committing a file that is not whole: each output is written to a
// temporary file of its own beside the target and renamed over the target only when complete.
//
// The temporary file has a fresh name (TARGET.XXXXXX.part) and is created exclusively: where
// anything stands at that name already (a file, a symbolic link, a link to a folder), another
// name is tried, so that no pre-existing file is ever opened, truncated or followed. Its mode is
// the umask's (0666 less the umask; on Windows the folder's inherited permissions). A symbolic
// link at the target itself is replaced by the rename, never written through.
//
// An output is committed only when whole: every write, the flush to the operating system, the
// flush to the disk and the close succeeded, and it holds the bytes its writer counted (the
// counts in a point cloud's header match its data). Otherwise its temporary file is removed and
// whatever stood at the target stays. Each output stands alone: one that fails never touches
// another. Data written as it goes (OutputFile::kStream: the raw recording, a continuous scan's
// CSV) is the user's own and is never thrown away: when the disk refuses more, the file is cut
// at its last whole record and put in place all the same, and its fate says so.
//
// Every failure is kept with the call that failed and the system's reason (errno), and the
// first one sticks: later writes to a failed output do nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vexa::scan {

// What became of one output at the end of a run.
struct OutputFate {
    enum Kind {
        kWritten,  // committed at its target
        kBeside,   // committed under a fresh name beside the target: a file appeared at the target
                   // during the run and --no-overwrite keeps it
        kCut,      // data written as it went, kept cut at its last whole record after a failure
        kFailed,   // not committed; the target is as it was before the run
    };
    std::string target;  // the name the run was asked to write
    std::string path;    // where the new file is (kWritten, kBeside, kCut); empty for kFailed
    Kind kind = kFailed;
    bool replaced = false;     // a file stood at the target and the new one replaced it
    bool earlier = false;      // kFailed: a file stands at the target (kept as it was)
    std::uint64_t records = 0;  // kCut: the whole records (the CSV's rows) kept, without the header
    const char *unit = "records";  // what its records are called ("rows" of a CSV)
    std::string why;           // kCut, kFailed: what failed, with the system's reason

    // Anything other than a commit at the target: the run's exit status is then non-zero.
    bool failed() const { return kind != kWritten; }
    // "written", "beside", "cut" or "failed", as the summary's JSON names it.
    const char *name() const;
};

// One output being written, under its temporary name. Not committed (an error, an interrupt
// before anything was acquired), the temporary file is removed and the target left as it was.
// Writes go through a buffer of the module's own; a buffer is handed to the system only in whole
// writes (every write() call one record, row or header), so that a file cut after a failure ends
// at the end of a record.
class OutputFile {
public:
    enum Kind { kWhole, kStream };
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // Creates the temporary file beside target; false with a message. noReplace: the commit
    // never replaces a file at the target (--no-overwrite), even one that appears meanwhile.
    bool open(const std::string &target, std::string &error, Kind kind = kWhole, bool noReplace = false);
    bool isOpen() const { return fd_ >= 0; }
    const std::string &target() const { return target_; }
    // The temporary file's name while open, empty otherwise.
    const std::string &temporary() const { return temp_; }
    // Appends one record (a header, a row, a sample); false once anything failed (or the file
    // is not open).
    bool write(const void *data, std::size_t size);
    bool write(const std::string &text) { return write(text.data(), text.size()); }
    // The same for a record built in place, with no copy (a CSV row, a point): reserve() gives
    // room for one record of at most `room` bytes (at most 64 KiB) in the buffer, handing what
    // it holds to the system first when less is free; endRecord() ends the record built there
    // at `end`. Null or false once anything failed (or the file is not open).
    char *reserve(std::size_t room);
    bool endRecord(const char *end);
    // The file's size so far (where the next write goes); -1 when not open.
    long long position() const { return fd_ >= 0 ? static_cast<long long>(size_) : -1; }
    // Writes bytes over what was written at offset `at` (a header's count); the next write goes
    // at the end again.
    bool writeAt(long long at, const void *data, std::size_t size);
    // Hands what was written so far to the operating system (a reader of the temporary file
    // sees it; not yet on the disk).
    bool flush();
    // Why the file failed (the call and the system's reason), empty while it has not.
    const std::string &failure() const { return failure_; }
    bool failed() const { return !failure_.empty(); }
    // Marks the file failed with a reason of the caller's (a count that does not match).
    void fail(const std::string &why);
    // Finishes the file: flushed to the disk, closed, checked to hold expectedSize bytes (when
    // not -1) and renamed into place; or removed (kWhole), or cut and kept (kStream), on any
    // failure. headerRecords: the records of a kStream file's header, left out of its count.
    OutputFate commit(long long expectedSize = -1, std::uint64_t headerRecords = 1);
    // Closes and removes the temporary file, if any.
    void discard();

private:
    OutputFate place(long long expectedSize, std::uint64_t headerRecords);
    bool flushBuffer();
    bool failWith(const char *call);
    OutputFate cut(OutputFate fate, int fd, std::uint64_t headerRecords);
    OutputFate dropped(OutputFate fate);
    bool finish(long long expectedSize);
    void release();

    std::string target_, temp_, failure_;
    int fd_ = -1;
    int slot_ = -1;  // in the registry of temporary files that a second signal finishes
    Kind kind_ = kWhole;
    bool noReplace_ = false;
    std::vector<char> buffer_;
    std::size_t used_ = 0;             // of the buffer, the bytes of records not yet handed over
    std::vector<std::uint32_t> ends_;  // kStream: where each record in the buffer ends
    std::uint64_t size_ = 0;           // bytes written, the buffer's included
    std::uint64_t whole_ = 0;          // bytes of whole records known to be in the file
    std::uint64_t wholeRecords_ = 0;   // of them, the records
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

// Checks, before anything is acquired, that every target can be written: no folder, device,
// FIFO or socket (also through a link), not the same file as another target or an input (an
// input's links followed: the very file the program reads), its folder writable (a temporary
// file is created there and removed again), and, with noOverwrite, not there yet. False with a
// message.
bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error);

// For a second signal during the stop: every temporary file still open is finished at once as
// far as the operating system allows from a signal handler. A kStream file is cut at its last
// whole record known to be in it and put at its target when nothing stands there, else beside
// it (NAME-1.EXT; where that is taken too, it stays under its temporary name); every other one
// is removed. Safe to
// call from a signal handler (plain system calls on names and descriptors kept ready).
void FinishTemporariesAtOnce();

// The fault-injection seam of the tests: every write, flush, flush to the disk, close and rename
// of an output counts as one operation, and the k-th one (from 1, counted from ArmFault) fails
// with the given errno (a write so as a full disk fails one: half of its bytes reach the file).
// With `only`, only the operations on outputs whose target ends so count.
namespace faults {
enum class Op { kWrite, kFlush, kSync, kClose, kRename };
const char *Name(Op op);
void Arm(std::uint64_t k, int error, const std::string &only = {});
void Disarm();
struct Report {
    std::uint64_t operations = 0;  // counted since Arm
    bool fired = false;
    Op op = Op::kWrite;  // the one that failed, when fired
};
Report Read();
}  // namespace faults

}  // namespace vexa::scan
