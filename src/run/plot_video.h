// What the --plot picture takes of the reports for video 0, which the plot module
// cannot see: each picture through the decoder buffer model and each GOP once its
// pictures are timed, as they come, and at the end the model's figures or why there
// is none. Reads the settings; touches nothing else of the run state.
#pragma once

namespace psinspect {

// With --plot, after the reports' reset: hands the buffer model's pictures and the
// timed GOPs to the picture.
void set_up_plot_video();

// With --plot, at the end of the input once the last GOP is handed on, before the
// picture is written: the model's figures.
void finish_plot_video();

}  // namespace psinspect
