// psinspect: describes the headers of an MPEG program stream or video elementary
// stream read from standard input, and copies the payload of selected streams to
// standard output, files and FIFOs.
#include "run/options.h"
#include "run/scanner.h"

int main(int argc, char** argv) {
    psinspect::parse_options(argc, argv);
    psinspect::setup_run();
    psinspect::scan_stream();
}
