/*
 * Writes output files through a temporary neighbour and checks the chosen names beforehand. An
 * OutputFile goes from open through writes on its stream to commit, which renames the result into
 * place; any other way out ends in discard, also from the destructor. CheckTargets runs the same
 * open on a throwaway object, so the check meets the same obstacles as the real write.
 */
#include "files.h"

#include <filesystem>
#include <system_error>

namespace vexa::scan {

namespace fs = std::filesystem;

std::string TemporaryName(const std::string &target) { return target + ".part"; }

bool Exists(const std::string &path) {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    return fs::exists(fs::path(path), ec);
}

bool OutputFile::open(const std::string &target, std::string &error) {
    // Reusing an object drops its uncommitted output first, otherwise the old stream and temporary
    // file would be left behind.
    discard();
    target_ = target;
    temp_ = TemporaryName(target);
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write '" + temp_ + "' (the temporary file beside '" + target + "')";
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &error) {
    if (file_ == nullptr) {
        error = "'" + target_ + "' was not written";
        return false;
    }
    // Buffered data may reach the disk only here, so a full disk can show up as a failed fclose.
    // The stream is gone either way, hence file_ is cleared before discard could close it twice.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) {
        error = "cannot finish '" + temp_ + "': check the disk";
        discard();
        return false;
    }
    // Has to be asked before the rename, after which the target exists in any case.
    replaced_ = Exists(target_);
    // std::filesystem::rename replaces an existing target on every platform (on Windows too,
    // where std::rename would refuse).
    std::error_code ec;
    fs::rename(fs::path(temp_), fs::path(target_), ec);
    if (ec) {
        error = "cannot rename '" + temp_ + "' to '" + target_ + "': " + ec.message();
        discard();
        return false;
    }
    // With the name cleared, the destructor's discard has nothing to remove.
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    // Closed before it is removed, since Windows refuses to delete a file that is open this way.
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

namespace {

// Two names of one file: the same once made absolute and normal (links are not followed: a
// best effort that catches the usual slips, such as --raw scan.csv beside --out scan).
bool SamePath(const std::string &a, const std::string &b) {
    std::error_code ea, eb;
    fs::path pa = fs::absolute(fs::path(a), ea).lexically_normal(),
             pb = fs::absolute(fs::path(b), eb).lexically_normal();
    // Two names leading to one existing file match whatever their spelling. If this says no or
    // reports an error, as for outputs not created yet, the normalized paths decide.
    if (!ea && !eb && fs::equivalent(pa, pb, ea) && !ea) return true;
    return pa == pb;
}

}  // namespace

bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string &t = targets[i];
        for (std::size_t j = 0; j < i; ++j)
            if (SamePath(t, targets[j])) {
                error = "'" + t + "' is named for two outputs";
                return false;
            }
        for (const std::string &in : inputs)
            if (!in.empty() && SamePath(t, in)) {
                error = "the output '" + t + "' is also an input: choose another --out or --raw";
                return false;
            }
        std::error_code ec;
        fs::file_status st = fs::status(fs::path(t), ec);
        // A target that does not exist yet has the status not_found, which is neither a folder nor
        // existing, and passes both tests.
        if (fs::is_directory(st)) {
            error = "'" + t + "' is a folder: choose another --out";
            return false;
        }
        if (noOverwrite && fs::exists(st)) {
            error = "'" + t + "' exists and --no-overwrite was given: move it away or leave out --no-overwrite";
            return false;
        }
        // Lives for one iteration: its destructor removes the temporary file again, and the target
        // itself is not touched.
        OutputFile probe;
        if (!probe.open(t, error)) {
            error += ": check that the folder exists and is writable";
            return false;
        }
    }
    return true;
}

}  // namespace vexa::scan
