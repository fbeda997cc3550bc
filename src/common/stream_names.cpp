/*
 * Turns a row of the identity table into a printable name: the callers look up the row, and spell
 * joins its text and number.
 */
#include "common/stream_names.h"

#include <cstdio>

namespace psinspect {

std::string spell(const stream_identity& row, const stream_spelling& spelling, int id) {
    char number[8] = "";
    const int value = spelled_number(row, spelling, id);
    if (spelling.form == number_form::decimal) {
        std::snprintf(number, sizeof number, "%d", value);
    } else if (spelling.form == number_form::hex) {
        std::snprintf(number, sizeof number, "%02x", static_cast<unsigned>(value & 0xFF));
    }
    return std::string(spelling.text) + number;
}

void print_message_name(std::FILE* out, int index) {
    const stream_identity& row = identify_index(index);
    // The number must be in the row's own scope: index 300 is passed as substream 44 (300 - 256).
    std::fputs(spell(row, row.message, row.scope != stream_scope::stream ? substream_at(index) : index).c_str(), out);
}

std::string stream_name(int stream_id, int substream) {
    const stream_identity& row = identify_packet(stream_id, substream);
    // The row's scope decides, since a substream given with another stream id still yields a
    // stream row.
    return spell(row, row.report, row.scope != stream_scope::stream ? substream : stream_id);
}

}  // namespace psinspect
