#include "fifo_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace output_test {

fifo_reader::fifo_reader(std::filesystem::path path, pace how) : path_(std::move(path)), pace_(how) {
    if (mkfifo(path_.c_str(), 0666) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
    thread_ = std::thread([this] { read_all(); });
}

fifo_reader::~fifo_reader() {
    if (thread_.joinable()) finish();
}

void fifo_reader::read_all() {
    std::this_thread::sleep_for(pace_.delay_before_open);
    if (abandoned_) {
        state_ = state_value::ended;
        return;
    }
    // Blocks until a writer opens; a reader waiting here lets a non-blocking open
    // for writing succeed.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state_ = state_value::ended;
        return;
    }
    state_ = state_value::reading;
    std::vector<std::uint8_t> buffer(pace_.read_size);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + got);
        std::this_thread::sleep_for(pace_.pause_after_read);
    }
    close(fd);
    state_ = state_value::ended;
}

psinspect::test::bytes fifo_reader::finish() {
    abandoned_ = true;
    // A reader still waiting for a writer (or about to wait) is let through by a
    // writer of our own that goes at once: the reader sees the end of the stream.
    while (state_ == state_value::waiting_for_writer) {
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
    return std::move(received_);
}

}  // namespace output_test
