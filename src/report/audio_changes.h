// Changes of an audio stream's codec parameters mid-stream (a 5.1 recording joined with
// a 2.0 one): the header of every frame the timeline finds (report/timeline.h), as the
// timeline gives it with its unit, and a frame whose parameters differ from the frame
// before is kept as a change with its offset and time. MPEG audio's bit rate may change
// from frame to frame and is no change. Owns its records; reads nothing of the run state.
#pragma once

#include <array>
#include <cstdint>

#include "common/stream_records.h"

namespace psinspect {

struct audio_change {
    std::uint64_t offset = 0;  // input offset of the packet the frame begins in
    std::uint64_t pts = 0;     // when it plays
    codec_params codec{};
};
constexpr int AUDIO_CHANGES_KEPT = 16;

struct audio_changes {
    std::uint64_t count = 0;  // every change; the first AUDIO_CHANGES_KEPT - 1 and the latest are kept
    std::array<audio_change, AUDIO_CHANGES_KEPT> kept{};
};

void reset_audio_changes();

// Reads the frames that the timeline times: made a consumer of the timeline, after its reset.
void follow_audio_frames();

// The changes of the stream of a record (a stream index); none for a stream not followed.
const audio_changes& audio_changes_of(int record);

}  // namespace psinspect
