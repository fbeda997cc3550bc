#include "plot/plot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/message.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/output_files.h"
#include "plot/points.h"

namespace psinspect {

namespace {

// Non-blocking, so that a FIFO without a reader is refused at once rather than
// holding the run before its first byte; the writes at the end block.
constexpr std::int16_t NOT_REGISTERED = -2;

struct plot_file_state {
    int fd = -1;
    bool regular = false;  // truncated before the picture is written
    // The picture module's index of each bookkeeping record, registered on its first
    // packet; -1 once the module has refused it.
    std::array<std::int16_t, STREAM_INDEX_COUNT> index{};
};

plot_file_state plot_file;

// How the picture treats a stream's clock: video's reordered stamps, audio's
// continuous ones, or the stamps of a stream that shows something now and then.
plot_kind plot_kind_of(stream_kind kind) {
    return kind == stream_kind::mpeg_video ? plot_kind::video
           : is_audio_kind(kind)           ? plot_kind::audio
                                           : plot_kind::other;
}

int index_of(int record) {
    std::int16_t& index = plot_file.index[static_cast<std::size_t>(record)];
    if (index == NOT_REGISTERED) {
        const int stream_id = stream_id_at(record);
        const int substream = substream_at(record);
        const std::string name = stream_name(stream_id, substream);
        index = static_cast<std::int16_t>(plot_stream(static_cast<std::uint8_t>(stream_id), substream, name.c_str(),
                                                      plot_kind_of(identify_index(record).kind)));
    }
    return index;
}

void note_picture_write_error(int error) {
    if (ends_by_pipe_signal(error)) {
        end_run_by_pipe_signal();
    }
    report("Error writing to %s: %s\n", settings.plot_file_name, std::strerror(error));
    progress.end_write_failed = true;
}

}  // namespace

void open_plot_file() {
    plot_file = plot_file_state{};
    plot_file.index.fill(NOT_REGISTERED);
    plot_reset();
    const char* name = settings.plot_file_name;
    if (name == nullptr) {
        return;
    }
    // The picture is written at the end, so a FIFO must have its reader now.
    const int fd = open_output_file(name);
    if (fd < 0) {
        cannot_open(name, ENXIO);
    }
    struct stat st {};
    plot_file.fd = fd;
    plot_file.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void plot_pack(std::uint64_t input_position, const pack_header_fields& pack) {
    plot_note_pack(input_position, pack.version != pack_version::unknown, pack.scr_ticks);
}

void plot_packet(std::uint64_t input_position, int record, std::uint64_t payload_bytes, const pes_stamps& stamps) {
    if (record < 0) {
        return;
    }
    // A packet holds 65535 bytes at most.
    plot_note_packet(index_of(record), input_position, stamps.has_pts, stamps.pts, static_cast<int>(payload_bytes));
}

void plot_unit(int record, std::uint64_t input_position, std::uint64_t dts, std::uint64_t pts, int bytes,
               std::int64_t drift, int epoch, unit_mark mark, std::int64_t step) {
    plot_note_unit(index_of(record), input_position, dts, pts, bytes, drift, epoch, mark, step);
}

void write_plot_file(std::uint64_t input_bytes) {
    const int fd = plot_file.fd;
    if (fd < 0) {
        return;
    }
    plot_file.fd = -1;
    // The old picture stays whole until this one is written: a run that ends in any
    // other way leaves it as it was.
    if (plot_file.regular && ftruncate(fd, 0) != 0) {
        note_picture_write_error(errno);
        close(fd);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        note_picture_write_error(errno);
        close(fd);
        return;
    }
    if (stats.packs.cut_packet) {
        plot_note_cut_packet(stats.packs.cut_packet_position, stats.packs.cut_packet_missing);
    }
    const bool written = plot_write_svg(out, settings.input_name, input_bytes);
    const int error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        note_picture_write_error(written ? errno : error);
    }
}

}  // namespace psinspect
