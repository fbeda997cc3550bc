/*
 * Builds the file actions, signal settings and argument list for one posix_spawn call and returns
 * the child's pid, which the caller must wait for. The file actions run in the child in the order
 * they are added, so that order matters. spawn_setup frees the attribute objects on every way out,
 * including when check throws.
 */
#include "spawn_psinspect.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#ifndef PSINSPECT_BINARY
#error "PSINSPECT_BINARY must name the psinspect executable"
#endif

namespace psinspect::test {

namespace {

// The posix_spawn functions return the error number instead of setting errno, so `result` itself
// becomes the error code.
void check(int result, const char* what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

// Owns the two attribute objects of one posix_spawn call.
struct spawn_setup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

    spawn_setup() {
        check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
        if (const int failed = posix_spawnattr_init(&attributes); failed != 0) {
            // The destructor does not run for an object whose constructor throws, so the first
            // object is released here.
            posix_spawn_file_actions_destroy(&actions);
            check(failed, "posix_spawnattr_init");
        }
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    void place(int fd, int target) {
        if (fd == CLOSED_IN_CHILD) {
            check(posix_spawn_file_actions_addclose(&actions, target), "posix_spawn_file_actions_addclose");
        } else {
            // dup2 clears close-on-exec on the copy, so `target` survives the exec although `fd`
            // carries the flag.
            check(posix_spawn_file_actions_adddup2(&actions, fd, target), "posix_spawn_file_actions_adddup2");
        }
    }
};

}  // namespace

const char* psinspect_binary() { return PSINSPECT_BINARY; }

int keep_above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Saved before close, which may overwrite errno. The old descriptor is closed even when the
    // duplication failed.
    const int error = errno;
    close(fd);
    if (high < 0) {
        throw std::system_error(error, std::generic_category(), "fcntl F_DUPFD_CLOEXEC");
    }
    return high;
}

pid_t spawn_psinspect(const std::vector<std::string>& args, const std::filesystem::path& dir, const spawn_fds& fds) {
    spawn_setup setup;
    const std::string dir_name = dir.string();
    // Takes effect before the exec, so a relative PSINSPECT_BINARY would be looked up from `dir`.
    check(posix_spawn_file_actions_addchdir_np(&setup.actions, dir_name.c_str()),
          "posix_spawn_file_actions_addchdir_np");
    // The copies must come before the closefrom action below, which closes their sources.
    setup.place(fds.in, STDIN_FILENO);
    setup.place(fds.out, STDOUT_FILENO);
    setup.place(fds.err, STDERR_FILENO);
    // Descriptors the test process opened without close-on-exec stay out as well.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    sigset_t defaults;
    sigemptyset(&defaults);
    // Needed even though this function ignores nothing here: work_dir::run leaves SIGPIPE ignored
    // in the test process.
    if (!fds.sigpipe_ignored) {
        sigaddset(&defaults, SIGPIPE);
    }
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "posix_spawnattr_setsigdefault");
    check(posix_spawnattr_setsigmask(&setup.attributes, &none), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          "posix_spawnattr_setflags");

    std::vector<std::string> words{psinspect_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // argv points into the strings of `words`, which must not change until the spawn is done.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // An ignored signal stays ignored across exec; the test process ignores SIGPIPE
    // only for the moment of the spawn.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    if (fds.sigpipe_ignored) {
        sigaction(SIGPIPE, &ignore, &before);
    }
    const int failed = posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (fds.sigpipe_ignored) {
        sigaction(SIGPIPE, &before, nullptr);
    }
    // Checked only after the old SIGPIPE action is back, so a throw cannot leave the signal
    // ignored.
    check(failed, "posix_spawn");
    return pid;
}

}  // namespace psinspect::test
