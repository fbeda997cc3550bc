#include "io/output_files.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/message.h"
#include "common/run_end.h"

namespace psinspect {

namespace {

constexpr int OPEN_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t OPEN_MODE = 0666;
constexpr const char* OWN_STDOUT_PATH = "/proc/self/fd/1";

// What a name designates before anything is opened: an existing file by device and
// inode, or a file still to be created by the directory it would be created in and
// its last component, once symbolic links are followed. `known` is false when neither can be found out (the directory
// is missing too); such a name matches only itself, and its open will fail.
struct file_identity {
    bool known = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string leaf;     // for a file still to be created
    bool shared = false;  // a file two writers would corrupt: regular, FIFO, socket, or to be created
    bool regular = false;
};

// Links are followed as open(O_CREAT) follows them: a link whose target does not
// exist yet names the file the open would create there. At most this many links are
// followed, as the system does before ELOOP.
constexpr int MOST_LINKS_FOLLOWED = 40;

// The name that a file still to be created goes by once every symbolic link on the
// way is followed.
std::string follow_dangling_links(const char* name) {
    std::string path = name;
    for (int i = 0; i < MOST_LINKS_FOLLOWED; ++i) {
        std::array<char, 4096> target{};
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            break;
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        if (next[0] == '/' || slash == std::string::npos) {
            path = next;
        } else {
            path.resize(slash + 1);
            path += next;
        }
    }
    return path;
}

// Regular files, FIFOs and pipes, and sockets take the bytes of two writers mixed;
// devices (/dev/null) do not keep them.
bool is_shared_kind(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.known = true;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.shared = is_shared_kind(st.st_mode);
    id.regular = S_ISREG(st.st_mode);
    return id;
}

file_identity identify_name(const char* name) {
    file_identity id;
    struct stat st {};
    if (stat(name, &st) == 0) {
        return identity_of(st);
    }
    const std::string path = follow_dangling_links(name);
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    id.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (id.leaf.empty() || stat(directory.c_str(), &st) != 0) {
        return id;
    }
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.shared = true;
    return id;
}

// What a standard descriptor is open on: a file, a FIFO, a pipe or a socket by its
// own identity, which every name of it (/dev/stdout, /proc/self/fd/1, the FIFO's
// path) shares.
file_identity identify_descriptor(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? identity_of(st) : file_identity{};
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.shared && b.shared && a.exists == b.exists && a.device == b.device &&
           a.inode == b.inode && a.leaf == b.leaf;
}

// second: the name of the other output, or none for the standard descriptor `fd`.
[[noreturn]] void refuse_same_outputs(const char* first, const char* second, int fd = STDOUT_FILENO) {
    if (second == nullptr) {
        report("Outputs '%s' and %s are the same file\n", first,
               fd == STDERR_FILENO ? "standard error" : "standard output");
    } else {
        report("Outputs '%s' and '%s' are the same file\n", first, second);
    }
    end_run(1);
}

void check_identities() {
    const file_identity input = identify_descriptor(STDIN_FILENO);
    const file_identity standard_output = identify_descriptor(STDOUT_FILENO);
    // The messages' file (2>log): a stream written there would lose its first
    // bytes to them, written at the same offsets.
    const file_identity standard_error = identify_descriptor(STDERR_FILENO);
    // Only a file: a socket or FIFO that is both (an inetd service, 0<>fifo) is read
    // and written in separate directions.
    if (input.regular && same_file(input, standard_output)) {
        report("Standard output is the input\n");
        end_run(1);
    }
    // The files still to open: those named by -o, the picture of --plot and the .idx
    // of each VobSub pair.
    std::array<const char*, STREAM_INDEX_COUNT + 1 + SUBSTREAM_NUMBERS> names{};
    std::size_t count = 0;
    for (int i = 0; i < outputs.active_count; ++i) {
        const stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.fd == FD_NOT_OPEN && slot.file_name != nullptr) {
            names[count++] = slot.file_name;
        }
    }
    if (settings.plot_file_name != nullptr) {
        names[count++] = settings.plot_file_name;
    }
    for (const vobsub_output& vobsub : outputs.vobsub) {
        if (vobsub.on) {
            names[count++] = vobsub.index_name.c_str();
        }
    }
    std::array<file_identity, STREAM_INDEX_COUNT + 1 + SUBSTREAM_NUMBERS> named{};
    for (std::size_t i = 0; i < count; ++i) {
        file_identity& id = named[i];
        id = identify_name(names[i]);
        // Every input operand, the ones still to be read too.
        bool is_input = same_file(id, input);
        for (int k = 0; k < position.following_count && !is_input; ++k) {
            is_input = same_file(id, identify_descriptor(position.following_inputs[static_cast<std::size_t>(k)]));
        }
        if (is_input) {
            report("Output '%s' is the input\n", names[i]);
            end_run(1);
        }
        if (same_file(id, standard_output)) {
            refuse_same_outputs(names[i], nullptr);
        }
        if (same_file(id, standard_error)) {
            refuse_same_outputs(names[i], nullptr, STDERR_FILENO);
        }
        for (std::size_t j = 0; j < i; ++j) {
            // One name is one file, unless it is a device, whatever it is yet.
            const bool same_name = std::strcmp(names[j], names[i]) == 0 && (!id.known || id.shared);
            if (same_name || same_file(named[j], id)) {
                refuse_same_outputs(names[j], names[i]);
            }
        }
    }
}

// A stream on standard output is written only when select says the pipe can take
// bytes, but a blocking write of a whole chunk still waits until its reader has
// taken all of it, and every other output waits meanwhile. The pipe's description
// is shared with the caller (the shell), so its flags are not ours to change:
// opening the pipe again gives a description of our own, made non-blocking, and
// descriptor 1 is moved onto it. Without /proc the inherited descriptor is kept.
// A caller that opened a FIFO read-write (1<>fifo, so that it needs no reader yet)
// made that description the FIFO's reader until the real one comes: it is kept open,
// above the standard descriptors, for as long as the run lasts.
int callers_reader = -1;

void own_standard_output() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return;
    }
    const int fd = open(OWN_STDOUT_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        if (callers_reader >= 0) {
            close(callers_reader);
        }
        callers_reader = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    if (fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

}  // namespace

void report_cannot_open(const char* name, int error) { report("Cannot open %s: %s\n", name, std::strerror(error)); }

bool keeps_callers_reader() { return callers_reader >= 0; }

void cannot_open(const char* name, int error) {
    report_cannot_open(name, error);
    end_run(1);
}

int open_output_file(const char* name) {
    int fd = open(name, OPEN_FLAGS, OPEN_MODE);
    if (fd < 0) {
        // ENXIO is a FIFO without a reader yet only when the name is a FIFO: a UNIX
        // socket or a terminal device gives it too, and would be waited for forever.
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
            return -1;
        }
        cannot_open(name, error);
    }
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        close(fd);
        if (moved < 0) {
            cannot_open(name, error);
        }
        fd = moved;
    }
    return fd;
}

void prepare_outputs() {
    check_identities();
    for (int i = 0; i < outputs.active_count; ++i) {
        if (slot_of(outputs.active_slots[static_cast<std::size_t>(i)]).fd == STDOUT_FILENO) {
            own_standard_output();
        }
    }
}

bool open_output(stream_slot& slot) {
    const int fd = open_output_file(slot.file_name);
    if (fd < 0) {
        return false;
    }
    if (fd >= FD_SETSIZE) {
        // select cannot watch it.
        close(fd);
        cannot_open(slot.file_name, EMFILE);
    }
    struct stat st {};
    slot.fd = fd;
    // An empty file (one just created, most often) is left alone: cutting a file to
    // nothing tells the file system that it is being replaced, and it then writes
    // the whole new file out at the close, with the run waiting for it.
    slot.truncate_pending = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    return true;
}

void truncate_opened_files() {
    for (int i = 0; i < outputs.active_count; ++i) {
        stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.truncate_pending) {
            slot.truncate_pending = false;
            if (ftruncate(slot.fd, 0) != 0) {
                report("Cannot truncate %s: %s\n", slot.file_name, std::strerror(errno));
                end_run(1);
            }
        }
    }
}

}  // namespace psinspect
