/*
 * Replaces files whole: new content goes to a temporary file beside the target, is synced to disk,
 * and is then renamed over the target, so whoever opens the path gets the old content or the new.
 * The group version prepares every temporary file before the first rename, and if a rename fails
 * it rewrites the files already replaced from the previous contents its caller supplies. Links are
 * resolved before anything is written, so the temporary file lies in the real file's folder.
 */
#include "QzvAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzv::parser {
namespace {

// "/cfg/a.xml" gives "/cfg", "/a.xml" gives "/" and a bare "a.xml" gives ".".
std::string directoryOf(const std::string& path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

// A rename changes the directory, so the directory needs its own sync to make the new entry last
// through a power loss. Failures are ignored because the file has already been replaced by then.
void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Writes content to a fresh temporary file beside path; its name goes to *tmp.
QzvSt writeTemp(const std::string& path, const std::string& content, std::string* tmp) {
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string pattern = path + ".tmpXXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return _QZV_ERROR(QZV_FAULT, "Fail to open {}: {}", path, std::strerror(errno));
    *tmp = buf.data();
    struct stat st {};
    // mkostemp creates the file with mode 0600; without this step a replaced file would lose its
    // permissions.
    const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    (void)::fchmod(fd, mode);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop moves on by n until nothing is
        // left.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp->c_str());
            return _QZV_ERROR(QZV_FAULT, "save file [{:s}] failed: {}", path, std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        return _QZV_ERROR(QZV_FAULT, "save file [{:s}] failed: {}", path, std::strerror(err));
    }
    return QZV_OK;
}

// A symbolic link is followed, so the file it names is replaced and the link stays.
std::string targetOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    ::free(resolved);
    return target;
}

}  // namespace

QzvSt _WriteFileAtomic(const std::string& requested, const std::string& content) {
    const std::string path = targetOf(requested);
    std::string tmp;
    const QzvSt st = writeTemp(path, content, &tmp);
    if (st != QZV_OK) return st;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return _QZV_ERROR(QZV_FAULT, "save file [{:s}] failed: {}", path, std::strerror(err));
    }
    syncDirectory(directoryOf(path));
    return QZV_OK;
}

QzvSt _WriteFilesAtomic(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                        const std::vector<std::string>& previous) {
    // The three lists are matched by index.
    if (paths.size() != contents.size() || paths.size() != previous.size()) {
        return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    }
    std::vector<std::string> tmps;
    std::vector<std::string> targets;
    for (const std::string& p : paths) targets.push_back(targetOf(p));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string tmp;
        const QzvSt st = writeTemp(targets[i], contents[i], &tmp);
        if (st != QZV_OK) {
            for (const std::string& t : tmps) ::unlink(t.c_str());
            return st;
        }
        tmps.push_back(tmp);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (::rename(tmps[i].c_str(), targets[i].c_str()) != 0) {
            const int err = errno;
            // Temporary files before i are already renamed away. With three files and a failure at
            // i = 1, temporaries 1 and 2 are deleted and file 0 is rewritten from previous[0].
            for (std::size_t k = i; k < tmps.size(); ++k) ::unlink(tmps[k].c_str());
            for (std::size_t k = 0; k < i; ++k) {
                if (_WriteFileAtomic(targets[k], previous[k]) != QZV_OK) {
                    _QZV_ERROR(QZV_FAULT, "could not restore file {}", paths[k]);
                }
            }
            return _QZV_ERROR(QZV_FAULT, "save file [{:s}] failed: {}", paths[i], std::strerror(err));
        }
    }
    for (const std::string& p : targets) syncDirectory(directoryOf(p));
    return QZV_OK;
}

}  // namespace qzv::parser
