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
// its last component. `known` is false when neither can be found out (the directory
// is missing too); such a name matches only itself, and its open will fail.
struct file_identity {
    bool known = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string leaf;     // for a file still to be created
    bool shared = false;  // a file two writers would corrupt: regular, FIFO, or to be created
};

file_identity identify_name(const char* name) {
    file_identity id;
    struct stat st {};
    if (stat(name, &st) == 0) {
        id.known = true;
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.shared = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
        return id;
    }
    const char* slash = std::strrchr(name, '/');
    const std::string directory = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
    id.leaf = slash == nullptr ? name : slash + 1;
    if (id.leaf.empty() || stat(directory.c_str(), &st) != 0) {
        return id;
    }
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.shared = true;
    return id;
}

// A descriptor's file when it is a regular file.
file_identity identify_descriptor(int fd) {
    file_identity id;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.known = true;
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.shared = true;
    }
    return id;
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.shared && b.shared && a.exists == b.exists && a.device == b.device &&
           a.inode == b.inode && a.leaf == b.leaf;
}

// second: the name of the other output, or none for standard output.
[[noreturn]] void refuse_same_outputs(const char* first, const char* second) {
    if (second == nullptr) {
        report("Outputs '%s' and standard output are the same file\n", first);
    } else {
        report("Outputs '%s' and '%s' are the same file\n", first, second);
    }
    end_run(1);
}

void check_identities() {
    const file_identity input = identify_descriptor(STDIN_FILENO);
    const file_identity standard_output = identify_descriptor(STDOUT_FILENO);
    if (same_file(input, standard_output)) {
        report("Standard output is the input\n");
        end_run(1);
    }
    // The files still to open: those named by -o, and the picture of --plot.
    std::array<const char*, STREAM_INDEX_COUNT + 1> names{};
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
    std::array<file_identity, STREAM_INDEX_COUNT + 1> named{};
    for (std::size_t i = 0; i < count; ++i) {
        file_identity& id = named[i];
        id = identify_name(names[i]);
        if (same_file(id, input)) {
            report("Output '%s' is the input\n", names[i]);
            end_run(1);
        }
        if (same_file(id, standard_output)) {
            refuse_same_outputs(names[i], nullptr);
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
void own_standard_output() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return;
    }
    const int fd = open(OWN_STDOUT_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

}  // namespace

void cannot_open(const char* name, int error) {
    report("Cannot open %s: %s\n", name, std::strerror(error));
    end_run(1);
}

int open_output_file(const char* name) {
    int fd = open(name, OPEN_FLAGS, OPEN_MODE);
    if (fd < 0) {
        if (errno == ENXIO) {
            return -1;
        }
        cannot_open(name, errno);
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
