// The one clock model: time stamps (PTS, DTS) count a 90 kHz clock in 33 bits, the
// system clock reference (SCR) a 27 MHz clock whose 33-bit base counts at 90 kHz.
// Steps between two readings are taken modulo the wrap, the shorter way round, so
// that a stream crossing 2^33 reads on as one line; the limits past which a step is
// a fault are named here for everyone who measures or prints them.
#pragma once

#include <cstdint>

namespace psinspect {

constexpr std::uint64_t PTS_HZ = 90000;
constexpr std::uint64_t SYSTEM_CLOCK_HZ = 27000000;
constexpr std::uint64_t SCR_TICKS_PER_PTS_TICK = 300;

// Readings wrap at 2^33 ticks of 90 kHz: 26.5 hours.
constexpr std::uint64_t PTS_WRAP = std::uint64_t{1} << 33;
constexpr std::uint64_t SYSTEM_CLOCK_WRAP = PTS_WRAP * SCR_TICKS_PER_PTS_TICK;

// The step from reading `from` to reading `to` of a clock that wraps at `wrap`, the
// shorter way round: within [-wrap / 2, wrap / 2).
constexpr std::int64_t clock_step(std::uint64_t to, std::uint64_t from, std::uint64_t wrap) {
    const std::uint64_t forward = (to % wrap + wrap - from % wrap) % wrap;
    return forward >= wrap / 2 ? static_cast<std::int64_t>(forward) - static_cast<std::int64_t>(wrap)
                               : static_cast<std::int64_t>(forward);
}
// 90 kHz ticks from one PTS or DTS to another.
constexpr std::int64_t pts_step(std::uint64_t to, std::uint64_t from) { return clock_step(to, from, PTS_WRAP); }
// The reading `ticks` on from `from` (back from it when negative), wrapped.
constexpr std::uint64_t pts_advanced(std::uint64_t from, std::int64_t ticks) {
    const auto back = static_cast<std::uint64_t>(-(ticks % static_cast<std::int64_t>(PTS_WRAP)));
    return ticks >= 0 ? (from + static_cast<std::uint64_t>(ticks)) % PTS_WRAP : (from + PTS_WRAP - back) % PTS_WRAP;
}
// `count` periods of `unit` / `per_second` seconds (a frame of 1152 samples at
// 44100 Hz, a picture of 1001 / 30000 s), in 90 kHz ticks rounded to the nearest.
constexpr std::int64_t periods_in_ticks(std::int64_t count, std::uint64_t unit, std::uint64_t per_second) {
    const std::int64_t sign = count < 0 ? -1 : 1;
    const std::uint64_t whole = static_cast<std::uint64_t>(count * sign) * unit * PTS_HZ;
    return sign * static_cast<std::int64_t>((whole + per_second / 2) / per_second);
}
// 27 MHz ticks from one SCR (base * 300 + extension) to another.
constexpr std::int64_t scr_step(std::uint64_t to, std::uint64_t from) {
    return clock_step(to, from, SYSTEM_CLOCK_WRAP);
}
// `a` comes before `b` on the clock.
constexpr bool pts_before(std::uint64_t a, std::uint64_t b) { return pts_step(a, b) < 0; }

// A 90 kHz count in 27 MHz ticks, and a 27 MHz count in seconds.
constexpr std::int64_t pts_to_system_clock(std::int64_t pts_ticks) {
    return pts_ticks * static_cast<std::int64_t>(SCR_TICKS_PER_PTS_TICK);
}
constexpr double system_clock_seconds(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(SYSTEM_CLOCK_HZ);
}

// The system clock must be sent at least every 0.7 s: a longer step forward, or any
// step back, is a jump. In 27 MHz ticks.
constexpr std::int64_t SCR_JUMP_LIMIT = static_cast<std::int64_t>(SYSTEM_CLOCK_HZ) * 7 / 10;
// An audio or video stamp more than 1 s ahead of where the system clock has carried
// the stream's previous one is a gap: a muxer's lead of a stream over the SCR
// changes far more slowly than that, even between stamps a GOP apart. In 27 MHz ticks.
constexpr std::int64_t PTS_GAP_LIMIT = static_cast<std::int64_t>(SYSTEM_CLOCK_HZ);

// A unit's stamp further than this from the time its track predicts for it (the
// stamp before it advanced by the units' durations) starts a new segment of the
// track when it lasts; 0.7 s, as for the system clock. In 90 kHz ticks.
constexpr std::int64_t STAMP_JUMP_LIMIT = static_cast<std::int64_t>(PTS_HZ) * 7 / 10;

}  // namespace psinspect
