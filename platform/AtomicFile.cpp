/*
 * Replaces a file's contents by way of a temporary file in the target's folder. Begin resolves the
 * target, creates the temporary and hands it over as a PendingRewrite, whose open descriptor marks
 * the rewrite as unfinished; Commit makes it the target, and destruction before that discards it.
 * RewriteFile drives the same steps for callers who want a std::ostream, putting a buffered stream
 * on the descriptor and committing only when the callback and the writes succeeded. Errors travel
 * back as text in a RewriteResult.
 */
#include "platform/AtomicFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale>
#include <random>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

RewriteResult Failure(const std::string& what, const fs::path& path, int error)
{
    RewriteResult result;
    result.error = what + " " + path.string();
    if (error != 0) {
        result.error += ": " + ErrnoText(error);
    }
    return result;
}

// A write may take only part of the data, so the loop moves on by what was taken: if 4 of 10 bytes
// went out, the next call offers the remaining 6. A call interrupted by a signal is repeated.
bool WriteAll(int fd, const char* data, std::size_t size, int& error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// An output buffer straight onto a descriptor; remembers the first write error.
class FdStreamBuf : public std::streambuf {
public:
    explicit FdStreamBuf(int fd) : m_fd(fd) { setp(m_buffer.data(), m_buffer.data() + m_buffer.size()); }
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type ch) override
    {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain()
    {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        // Resetting the put area leaves the bytes in m_buffer, so they can still be written below.
        // After an earlier error they are dropped instead, since writing on would leave a gap in
        // the file.
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        if (m_error != 0) {
            return false;
        }
        return WriteAll(m_fd, m_buffer.data(), size, m_error);
    }

    int m_fd;
    int m_error = 0;
    std::array<char, 65536> m_buffer{};
};

// Opens a new file beside the target with a name no one else uses; the mode before umask is
// that of a freshly created file, so a new target gets the usual permissions.
int CreateTemporary(const fs::path& folder, const std::string& stem, fs::path& temporary,
                    int& error)
{
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    std::mt19937_64 random(seed() ^ (static_cast<uint64_t>(::getpid()) << 32) ^ counter++);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Short enough for any file-name limit, whatever the target's name.
        const std::string name = "." + stem.substr(0, 200) + "." +
                                 std::to_string(random() % 1000000000ULL) + ".tmp";
        temporary = folder / name;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        // O_EXCL makes open fail on a name that is taken, and only that is worth another random
        // name; other errors end the search at once.
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

void SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::unique_ptr<PendingRewrite> PendingRewrite::Begin(const fs::path& requested,
                                                     RewriteResult& result)
{
    result = RewriteResult{};
    if (requested.empty() || !requested.has_filename()) {
        result = Failure("cannot rewrite", requested, EINVAL);
        return nullptr;
    }
    // A symbolic link stays a link: its target file is what is rewritten.
    fs::path target = requested;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(requested, ec))) {
        const fs::path resolved = fs::weakly_canonical(requested, ec);
        if (ec) {
            result = Failure("cannot resolve", requested, ec.value());
            return nullptr;
        }
        target = resolved;
    }

    struct stat existing {};
    bool exists = false;
    // ENOENT is the one error let through: the target is then a new file.
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            result = Failure("cannot rewrite", target, S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
            return nullptr;
        }
        exists = true;
    } else if (errno != ENOENT) {
        result = Failure("cannot examine", target, errno);
        return nullptr;
    }

    fs::path folder = target.parent_path();
    // A bare name such as a.txt has no parent path. The temporary must share the target's folder,
    // because rename cannot cross file systems.
    if (folder.empty()) {
        folder = ".";
    }
    // From here on each early return destroys pending, which closes and removes the temporary if
    // there is one.
    std::unique_ptr<PendingRewrite> pending(new PendingRewrite());
    pending->m_target = target;
    pending->m_folder = folder;
    int error = 0;
    pending->m_fd = CreateTemporary(folder, target.filename().string(), pending->m_temporary, error);
    if (pending->m_fd < 0) {
        result = Failure("cannot create a temporary file in", folder, error);
        return nullptr;
    }

    // fchmod ignores the umask, so a target of mode 0600 stays 0600, while a new one keeps what
    // open gave it, 0644 under a umask of 022.
    if (exists) {
        if (::fchmod(pending->m_fd, existing.st_mode & 07777) != 0) {
            result = Failure("cannot set the permissions of", pending->m_temporary, errno);
            return nullptr;
        }
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            // Keep the owner where we may (as root); elsewhere the file becomes ours.
            [[maybe_unused]] const int ignored =
                ::fchown(pending->m_fd, existing.st_uid, existing.st_gid);
        }
    }
    result.ok = true;
    return pending;
}

PendingRewrite::~PendingRewrite()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
    }
}

RewriteResult PendingRewrite::Commit()
{
    if (m_fd < 0) {
        return Failure("already finished", m_target, 0);
    }
    // Clearing m_fd first tells the destructor there is nothing left to do, so each failure branch
    // below removes the temporary itself. errno is saved before that cleanup, which may change it.
    const int fd = m_fd;
    m_fd = -1;
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(m_temporary.c_str());
        return Failure("cannot flush", m_temporary, code);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(m_temporary.c_str());
        return Failure("cannot close", m_temporary, code);
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        const int code = errno;
        ::unlink(m_temporary.c_str());
        return Failure("cannot replace", m_target, code);
    }
    // The rename is a change to the folder, so the folder is synced too. By now the target is
    // replaced, and a failure here is not reported.
    SyncFolder(m_folder);
    RewriteResult result;
    result.ok = true;
    return result;
}

RewriteResult RewriteFile(const fs::path& requested, const std::function<bool(std::ostream&)>& write)
{
    RewriteResult result;
    std::unique_ptr<PendingRewrite> pending = PendingRewrite::Begin(requested, result);
    if (!pending) {
        return result;
    }

    bool written = false;
    FdStreamBuf buffer(pending->Descriptor());
    {
        std::ostream out(&buffer);
        // Numbers must not pick up the global locale's decimal comma or digit grouping.
        out.imbue(std::locale::classic());
        try {
            written = write && write(out);
        } catch (...) {
            written = false;
        }
        if (written) {
            out.flush();
            written = out.good();
        }
    }
    if (!written) {
        // Returning here destroys pending and with it the temporary. A recorded write error gives
        // the more exact message.
        if (buffer.Error() != 0) {
            return Failure("cannot write", pending->TemporaryPath(), buffer.Error());
        }
        return Failure("abandoned writing", pending->Target(), 0);
    }
    return pending->Commit();
}

}  // namespace qm
