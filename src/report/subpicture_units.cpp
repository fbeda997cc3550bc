/*
 * Gathers subpicture units from payloads that may split them anywhere, and counts the finished
 * ones and those that are forced. A payload with a PTS opens a unit, its first four bytes give the
 * size and the control offset, and reaching that size closes it. The state of each substream stays
 * in stats between calls, so payloads must come in stream order. Of the body only the control part
 * is stored.
 */
#include "report/subpicture_units.h"

#include <iterator>

#include "common/run_state.h"
#include "common/syntax.h"

namespace psinspect {

namespace {

constexpr std::uint32_t FSTA_DSP = 0x00;
// Arguments after each command byte, by command; -1: CHG_COLCON, sized by itself.
constexpr int COMMAND_ARGUMENTS[8] = {0, 0, 0, 2, 2, 6, 4, -1};
// A unit holds a few sequences; a loop of offsets ends here.
constexpr int MOST_SEQUENCES = 64;

void finish_unit(int number, subpicture_assembly& unit) {
    stream_record& stream = record_at(substream_index(SUBPICTURE_BASE + number));
    ++stream.subpicture_units;
    if (unit_is_forced(byte_view{unit.control.data(), unit.control_fill}, unit.control_offset)) {
        ++stream.forced_units;
    }
    unit.in_unit = false;
}

}  // namespace

bool unit_is_forced(const byte_view& control, int control_offset) {
    int sequence = control_offset;
    for (int count = 0; count < MOST_SEQUENCES; ++count) {
        // Offsets count from the start of the unit, but control begins at control_offset: with 100
        // there, a sequence at 120 is read at index 20.
        const int at = sequence - control_offset;
        if (!control.has(at, 4)) {
            return false;
        }
        const int next = static_cast<int>(be16(control.data + at + 2));
        for (int pos = at + 4; control.has(pos, 1);) {
            const std::uint32_t command = control.at(pos);
            if (command == FSTA_DSP) {
                return true;
            }
            if (command >= std::size(COMMAND_ARGUMENTS)) {
                break;  // CMD_END, or a command of no known size
            }
            int arguments = COMMAND_ARGUMENTS[command];
            if (arguments < 0) {
                // The size field counts its own two bytes, so a value of 8 moves pos on by 9 with
                // the command byte; below 2 it is malformed or cut off.
                arguments = control.has(pos + 1, 2) ? static_cast<int>(be16(control.data + pos + 1)) : 0;
                if (arguments < 2) {
                    return false;
                }
            }
            pos += 1 + arguments;
        }
        // Offsets must grow, so a backward link ends the walk too.
        if (next <= sequence) {
            return false;  // the last sequence points at itself
        }
        sequence = next;
    }
    return false;
}

// A unit cut short by the next PTS is not counted.
void note_subpicture_payload(int number, bool has_pts, const std::uint8_t* bytes, int count) {
    subpicture_assembly& unit = stats.subpictures[static_cast<std::size_t>(number)];
    if (has_pts) {
        unit = subpicture_assembly{};
        unit.in_unit = true;
    }
    for (int i = 0; i < count && unit.in_unit; ++i) {
        const int pos = unit.got++;
        if (pos < 4) {
            unit.head[static_cast<std::size_t>(pos)] = bytes[i];
            if (pos == 3) {
                unit.size = static_cast<int>(be16(unit.head.data()));
                unit.control_offset = static_cast<int>(be16(unit.head.data() + 2));
            }
        } else if (pos >= unit.control_offset && unit.control_fill < SUBPICTURE_CONTROL_ROOM) {
            unit.control[static_cast<std::size_t>(unit.control_fill++)] = bytes[i];
        }
        // The bytes after the last one are ignored until the next PTS.
        if (unit.got >= 4 && unit.got == unit.size) {
            finish_unit(number, unit);
        }
    }
}

}  // namespace psinspect
