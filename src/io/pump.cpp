#include "io/pump.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/audio_frames.h"
#include "common/message.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "io/chunk_chain.h"
#include "io/output_files.h"

namespace psinspect {

namespace {

constexpr unsigned RETRY_DELAY_SECONDS = 1;
// How long the drain waits for FIFO readers before it says that it does.
constexpr std::int64_t READER_WAIT_NOTICE_SECONDS = 5;
constexpr int GATE_LENGTH = 4;
constexpr int GATE_PEEK_SIZE = 16;  // the longest header the gate reads
// An audio frame the gate judges and the next header: at most the longest frame.
std::array<std::uint8_t, DTS_LONGEST_FRAME + GATE_PEEK_SIZE> gate_frame;
// Whole chunks written to a regular file by one writev.
constexpr int CHUNKS_PER_WRITE = 4;
// The capacity asked for a pipe or FIFO that carries a stream: a writer from memory
// into the default 64 KiB pipe spends its time waking the reader.
constexpr int STREAM_PIPE_SIZE = 1 << 20;

// Closed once the input is done and nothing more can be written. Bytes still held
// back by the start gate (a frame at most) can never pass it and are dropped with it.
void close_output(stream_slot& slot) {
    close(slot.fd);
    slot.fd = FD_UNUSED;
    discard_queue(slot);
}

// Every output, whatever its kind, keeps the message's old start; the name in
// parentheses tells which one failed. The output is closed first, so that the end
// of the run, which writes what regular files hold, does not try it again.
[[noreturn]] void end_on_write_error(stream_slot& slot, int error) {
    if (ends_by_pipe_signal(error)) {
        close_output(slot);
        end_run_by_pipe_signal();
    }
    // Every output but standard output was named by -o.
    const char* name = slot.fd == STDOUT_FILENO || slot.file_name == nullptr ? "standard output" : slot.file_name;
    report("Error writing to fifo: %s (%s)\n", std::strerror(error), name);
    close_output(slot);
    end_run(1);
}

// A FIFO that the caller opened read-write as standard output (1<>fifo) has the run
// for its reader until another comes: what a larger FIFO took would go with the run
// at its exit, unread.
bool own_reader_on_standard_output(const stream_slot& slot) {
    return slot.file_name == nullptr && keeps_callers_reader();
}

// A pipe or FIFO is made larger; a refusal (the per-user limit of pipe memory) leaves
// it as it is.
output_kind output_kind_of(const stream_slot& slot) {
    const int fd = slot.fd;
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    if (known && S_ISREG(status.st_mode)) {
        return output_kind::regular_file;
    }
    if (known && S_ISFIFO(status.st_mode) && !own_reader_on_standard_output(slot)) {
        fcntl(fd, F_SETPIPE_SZ, STREAM_PIPE_SIZE);
    }
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 ? output_kind::nonblocking_stream : output_kind::blocking_stream;
}

// While input goes on, the partly filled newest chunk of a regular file stays
// queued until it is full: nobody is waiting for those bytes, and writing them at
// once would cut the file into writes of odd sizes at odd offsets, each of them
// costing the kernel a partial page. The drain at the end of the input writes it.
// Other outputs get it at once, as a reader may be waiting for it.
bool holds_newest_chunk(const stream_slot& slot) {
    return slot.kind == output_kind::regular_file && !position.input_done;
}

// Every chunk but the newest is full, so a full first chunk is one that may go.
bool has_bytes_to_write(const stream_slot& slot) {
    return slot.buffered > 0 && (!holds_newest_chunk(slot) || slot.first_chunk->write_pos == outputs.chunk_fill);
}

// The bytes an output could be given now: all that is queued, but the partly filled
// newest chunk that a regular file holds back. Only these count towards holding
// input back, as held bytes leave only once more input fills their chunk.
std::int64_t writable_bytes(const stream_slot& slot) {
    const buffer_chunk* newest = *slot.last_link;
    if (!slot.started || !holds_newest_chunk(slot) || newest == nullptr || newest->write_pos == outputs.chunk_fill) {
        return slot.buffered;
    }
    return slot.buffered - (newest->write_pos - newest->read_pos);
}

// A slot that has not started is written (or dropped from) once the gate has the
// bytes it asked for: a header, or a frame and the next header. At the end of the
// input a header is enough, as no more bytes will come.
bool slot_writable(const stream_slot& slot) {
    if (slot.started) {
        return has_bytes_to_write(slot);
    }
    return slot.buffered >= (position.input_done ? GATE_LENGTH : slot.gate_need);
}

// Under -s: drops leading bytes until the queue begins where a decoder can start;
// what may still become such a start with more bytes is kept.
void apply_start_gate(int slot_index, stream_slot& slot) {
    for (;;) {
        const gate_verdict verdict = start_gate_verdict(slot_index, slot);
        if (verdict == gate_verdict::pass) {
            slot.started = true;
            return;
        }
        if (verdict == gate_verdict::wait) {
            return;
        }
        consume_queued(slot, 1);
        slot.gate_need = GATE_LENGTH;
    }
}

// Copies count queued bytes from position offset of the queue; false when fewer
// are queued.
bool peek_queued(const stream_slot& slot, std::int64_t offset, int count, std::uint8_t* out) {
    if (offset + count > slot.buffered) {
        return false;
    }
    const buffer_chunk* chunk = slot.first_chunk;
    std::int64_t pos = chunk->read_pos + offset;
    while (pos >= chunk->write_pos) {
        pos -= chunk->write_pos;
        chunk = chunk->next;
    }
    for (int taken = 0; taken < count; ++taken) {
        if (pos == chunk->write_pos) {
            chunk = chunk->next;
            pos = 0;
        }
        out[taken] = chunk->data[pos++];
    }
    return true;
}

// The codec whose frames begin a slot's output under -s, by the kind of its stream.
bool gate_codec(int slot_index, audio_codec& codec) {
    switch (identify_index(slot_index).kind) {
        case stream_kind::mpeg_audio: codec = audio_codec::mpeg_audio; return true;
        case stream_kind::ac3: codec = audio_codec::ac3; return true;
        case stream_kind::dts: codec = audio_codec::dts; return true;
        default: return false;
    }
}

// One writev of the queued bytes that may go, oldest first (`all`: the newest chunk
// too, wherever the run stands): whole chunks for a regular file, up to
// STREAM_WRITE_SIZE (BLOCKING_WRITE_SIZE) for other outputs. False when the output
// took less than it was given.
bool write_some(stream_slot& slot, bool all) {
    std::array<iovec, CHUNKS_PER_WRITE> pieces{};
    const bool hold = !all && holds_newest_chunk(slot);
    std::size_t room = slot.kind == output_kind::regular_file      ? SIZE_MAX
                       : slot.kind == output_kind::blocking_stream ? BLOCKING_WRITE_SIZE
                                                                   : STREAM_WRITE_SIZE;
    int count = 0;
    std::size_t given = 0;
    for (buffer_chunk* chunk = slot.first_chunk; chunk != nullptr && count < CHUNKS_PER_WRITE && room > 0;
         chunk = chunk->next) {
        if (hold && chunk->write_pos < outputs.chunk_fill) {
            break;
        }
        const auto left = static_cast<std::size_t>(chunk->write_pos - chunk->read_pos);
        const std::size_t length = left < room ? left : room;
        pieces[static_cast<std::size_t>(count++)] = iovec{chunk->data + chunk->read_pos, length};
        room -= length;
        given += length;
    }
    if (count == 0) {
        return false;  // the start gate has just passed within the held chunk
    }
    const ssize_t written = writev(slot.fd, pieces.data(), count);
    if (written < 0) {
        // The output took nothing this time (a descriptor shared with another
        // process may be full although select said writable): the bytes stay queued.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return false;
        }
        end_on_write_error(slot, errno);
    }
    consume_queued(slot, written);
    return static_cast<std::size_t>(written) == given;
}

// A regular file takes every whole chunk at once, however many the last block of
// input filled; another output gets one write a pump call.
void write_queue(stream_slot& slot, bool all = false) {
    while (write_some(slot, all) && slot.kind == output_kind::regular_file && has_bytes_to_write(slot)) {
    }
}

// The smallest of writable_bytes over the open outputs (none open: 0).
std::int64_t smallest_writable_queue() {
    std::int64_t smallest = -1;
    for (int i = 0; i < outputs.active_count; ++i) {
        const stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.fd >= 0 && (smallest < 0 || writable_bytes(slot) < smallest)) {
            smallest = writable_bytes(slot);
        }
    }
    return smallest < 0 ? 0 : smallest;
}

// Applies the start gate and writes, for each slot whose descriptor is in ready.
void write_ready_outputs(const fd_set& ready) {
    for (int i = 0; i < outputs.active_count; ++i) {
        const int slot_index = outputs.active_slots[static_cast<std::size_t>(i)];
        stream_slot& slot = slot_of(slot_index);
        if (slot.fd < 0 || !FD_ISSET(slot.fd, &ready)) {
            continue;
        }
        if (!slot.started) {
            apply_start_gate(slot_index, slot);
            if (!slot.started) {
                continue;
            }
        }
        write_queue(slot);
    }
}

// select failed on a descriptor that is not open (standard input or standard
// output closed by the caller). An output is reported as a failed write; for
// standard input the caller's read reports the end of the input.
void check_outputs_after_select_error() {
    for (int i = 0; i < outputs.active_count; ++i) {
        stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.fd >= 0 && fcntl(slot.fd, F_GETFD) < 0) {
            end_on_write_error(slot, EBADF);
        }
    }
}

// True when every byte still queued waits for a FIFO that has no reader yet.
bool only_unopened_outputs_hold_bytes() {
    for (int i = 0; i < outputs.active_count; ++i) {
        const stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.buffered > 0 && slot.fd != FD_NOT_OPEN) {
            return false;
        }
    }
    return true;
}

// Milliseconds: whole seconds would tell a wait begun late in a second a second early.
std::int64_t monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// "Waiting for a reader of %s (%lld bytes queued)", for each such FIFO, on one line.
void report_waiting_fifos() {
    std::FILE* const messages = message_stream();
    const char* separator = "Waiting for a reader of ";
    for (int i = 0; i < outputs.active_count; ++i) {
        const stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
        if (slot.buffered > 0) {
            std::fprintf(messages, "%s%s (%lld byte%s queued)", separator, slot.file_name,
                         static_cast<long long>(slot.buffered), plural_s(slot.buffered));
            separator = ", ";
        }
    }
    std::fputc('\n', messages);
}

}  // namespace

void write_regular_files() {
    for (int i = 0; i < outputs.active_count; ++i) {
        const int slot_index = outputs.active_slots[static_cast<std::size_t>(i)];
        stream_slot& slot = slot_of(slot_index);
        // A file opened by a pass whose other opens failed is left as it was.
        if (slot.fd < 0 || slot.kind != output_kind::regular_file || slot.truncate_pending) {
            continue;
        }
        if (!slot.started) {
            apply_start_gate(slot_index, slot);
        }
        // A regular file takes every write; one that took nothing ends the loop all the same.
        for (std::int64_t before = -1; slot.started && slot.buffered > 0 && slot.buffered != before;) {
            before = slot.buffered;
            write_queue(slot, true);
        }
    }
}

void drain_outputs() {
    bool waiting = false;
    bool told = false;
    std::int64_t waiting_since = 0;
    while (outputs.buffered_total != 0) {
        pump_outputs(pump_mode::write_only);
        if (told || !only_unopened_outputs_hold_bytes() || outputs.buffered_total == 0) {
            waiting = false;
            continue;
        }
        const std::int64_t now = monotonic_milliseconds();
        if (!waiting) {
            waiting = true;
            waiting_since = now;
        } else if (now - waiting_since >= READER_WAIT_NOTICE_SECONDS * 1000) {
            report_waiting_fifos();
            told = true;
        }
    }
}

bool starts_at_once(int slot_index) {
    if (!is_substream_index(slot_index)) {
        return false;
    }
    // Subpictures are held back by the routing, which knows where units begin.
    const stream_kind kind = identify_index(slot_index).kind;
    return kind != stream_kind::ac3 && kind != stream_kind::dts && kind != stream_kind::subpicture;
}

// The streams that start at a sequence header under -s. Of the ids of no known kind
// only those above video can carry packets (below lie the video start codes).
bool takes_video_gate(int slot_index) {
    switch (identify_index(slot_index).kind) {
        case stream_kind::mpeg_video:
        case stream_kind::program_stream_directory:
        case stream_kind::other: return true;
        default: return false;
    }
}

// An audio frame passes once the next one is found where its header says: a sync
// pattern inside the data of a frame is seldom followed by a second one at that
// distance. The wait is bounded by one frame and the next header.
gate_verdict start_gate_verdict(int slot_index, stream_slot& slot) {
    std::array<std::uint8_t, GATE_PEEK_SIZE> head{};
    if (!peek_queued(slot, 0, GATE_LENGTH, head.data())) {
        return gate_verdict::wait;
    }
    audio_codec codec{};
    if (!gate_codec(slot_index, codec)) {
        // Video starts at a sequence header, and so do the streams of no known kind
        // from the ids above video on (0xF0 to 0xFF), as they always have; streams of
        // the other kinds never pass.
        return takes_video_gate(slot_index) && be32(head.data()) == SEQUENCE_HEADER_CODE ? gate_verdict::pass
                                                                                         : gate_verdict::drop;
    }
    const int size = frame_header_size(codec);
    if (!peek_queued(slot, 0, size, head.data())) {
        return position.input_done ? gate_verdict::drop : gate_verdict::wait;
    }
    const frame_header frame = read_frame_header(codec, byte_view{head.data(), size});
    if (!frame.valid) {
        return gate_verdict::drop;
    }
    // The frame and the header after it (a free-format frame: the longest frame and a
    // header, where the next one is looked for) are judged as the timeline judges them.
    const int wanted = (frame.length == 0 ? MPEG_AUDIO_LONGEST_FRAME : frame.length) + size;
    const int held = slot.buffered < wanted ? static_cast<int>(slot.buffered) : wanted;
    peek_queued(slot, 0, held, gate_frame.data());
    switch (confirmed_frame_start(codec, byte_view{gate_frame.data(), held})) {
        case frame_start::yes: return gate_verdict::pass;
        case frame_start::no: return gate_verdict::drop;
        case frame_start::more: break;
    }
    // At the end of the input a frame that reaches it is the last one.
    if (position.input_done) {
        return frame.length != 0 && slot.buffered <= frame.length ? gate_verdict::pass : gate_verdict::drop;
    }
    slot.gate_need = wanted;
    return gate_verdict::wait;
}

bool pump_outputs(pump_mode mode) {
    if (outputs.active_count == 0) {
        return mode != pump_mode::write_only;
    }
    fd_set& read_set = outputs.read_set;
    fd_set& write_set = outputs.write_set;
    const bool input_in_buffer = mode == pump_mode::input_buffered;
    const bool select_input = mode == pump_mode::wait_input;
    bool want_input = mode != pump_mode::write_only;
    int highest = -1;                 // set by each pass
    bool only_regular_files = false;  // set by each pass: every open output is one
    bool never_blocks = false;        // set by each pass: every open output is a file or non-blocking

    // Passes over the slots until one output can be taken into account.
    for (;;) {
        highest = select_input ? 0 : -1;
        only_regular_files = true;
        never_blocks = true;
        FD_ZERO(&write_set);
        std::int64_t smallest_queue = -1;
        bool opened = false;  // an output was opened in this pass
        for (int i = 0; i < outputs.active_count; ++i) {
            stream_slot& slot = slot_of(outputs.active_slots[static_cast<std::size_t>(i)]);
            if (slot.fd == FD_UNUSED) {
                continue;
            }
            if (slot.fd == FD_NOT_OPEN) {
                if (!open_output(slot)) {
                    continue;
                }
                opened = true;
            }
            if (slot.kind == output_kind::unknown) {
                slot.kind = output_kind_of(slot);
            }
            only_regular_files = only_regular_files && slot.kind == output_kind::regular_file;
            never_blocks = never_blocks && slot.kind != output_kind::blocking_stream;
            const std::int64_t queued = writable_bytes(slot);
            if (smallest_queue < 0 || queued < smallest_queue) {
                smallest_queue = queued;
            }
            if (slot_writable(slot)) {
                FD_SET(slot.fd, &write_set);
                if (slot.fd > highest) {
                    highest = slot.fd;
                }
            } else if (position.input_done) {
                close_output(slot);
            }
        }
        // Files are emptied only by the pass that opened them, once its opens succeeded.
        if (opened) {
            truncate_opened_files();
        }
        if (smallest_queue > QUEUE_HIGH_WATER) {
            want_input = false;  // every open output is full: hold input back
            break;
        }
        if (smallest_queue >= 0) {
            break;
        }
        // No output open: wait for a FIFO reader, unless -m wants input read and
        // queued meanwhile. The drain gets control back after each wait.
        if (progress.offset_pending && mode != pump_mode::write_only) {
            break;
        }
        sleep(RETRY_DELAY_SECONDS);
        if (mode == pump_mode::write_only) {
            return false;
        }
    }

    FD_ZERO(&read_set);
    if (want_input && select_input) {
        FD_SET(0, &read_set);
    }
    const bool input_at_hand = want_input && input_in_buffer;
    if (highest < 0) {
        return input_at_hand;
    }
    if (!select_input && never_blocks && (only_regular_files || input_in_buffer)) {
        // A regular file is always writable (select would only say so), and a
        // non-blocking output takes what it can: each is written first, and select
        // waits only while every one of them is still full.
        write_ready_outputs(write_set);
        const bool room = smallest_writable_queue() <= QUEUE_HIGH_WATER;
        if (room || only_regular_files) {
            return input_in_buffer && room;
        }
    }
    timeval timeout{input_at_hand ? 0 : 1, 0};
    const int ready = select(highest + 1, &read_set, &write_set, nullptr, &timeout);
    if (ready < 0) {
        if (errno == EBADF) {
            check_outputs_after_select_error();
            if (want_input && select_input) {
                return true;
            }
        }
        return false;
    }
    if (ready > 0) {
        write_ready_outputs(write_set);
    }
    // Descriptor 0 is in read_set only when it was waited for; select (or its timeout)
    // has left its bit set only when it is readable.
    return input_at_hand || FD_ISSET(0, &read_set);
}

}  // namespace psinspect
