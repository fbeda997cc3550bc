// A reader of a FIFO on a thread of its own: it may appear only after a delay, and
// it reads in small pieces with a pause after each, so that the writer meets a slow
// consumer. Nothing here can hang a test: finish() frees a reader still waiting in
// open() for a writer that never came.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "builders.h"

namespace output_test {

class fifo_reader {
public:
    struct pace {
        std::chrono::milliseconds delay_before_open{0};
        std::size_t read_size = 65536;
        std::chrono::microseconds pause_after_read{0};
    };

    // Makes the FIFO and starts reading it.
    fifo_reader(std::filesystem::path path, pace how);
    ~fifo_reader();
    fifo_reader(const fifo_reader&) = delete;
    fifo_reader& operator=(const fifo_reader&) = delete;

    // Once the writer is gone: every byte read, in order, up to the end of the stream.
    psinspect::test::bytes finish();

private:
    enum class state_value { waiting_for_writer, reading, ended };
    void read_all();

    std::filesystem::path path_;
    pace pace_;
    psinspect::test::bytes received_;
    std::atomic<state_value> state_{state_value::waiting_for_writer};
    std::atomic<bool> abandoned_{false};
    std::thread thread_;
};

}  // namespace output_test
