// fpgactl: fpgalib's registers, identity, board codes and expander pins on
// the command line. Uses only the library's public interface.
#include "command_line.h"
#include "output_form.h"
#include "standard_descriptors.h"

#include <syslog.h>

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    CommandLine line;
    if (const int status = parse_command_line(argc, argv, line, stderr))
        return status;
    if (line.help) {
        print_usage(stdout);
        return OK;
    }
    // The library's reasons go to the system log; an engineer at the prompt
    // wants them on the terminal too, but not the library's notes of what it
    // does (such as an expander's first configuration). One mask governs
    // both the log and its echo, so the notes are left out of this run's log.
    openlog(nullptr, LOG_PERROR, LOG_USER);
    setlogmask(LOG_UPTO(LOG_NOTICE));
    const Request &request = line.request;
    return request.run(request, line.json ? json_output() : text_output());
}
