// What fpgactl's commands do with a checked request, each through fpgalib's
// public interface only; the command table names them. Each returns a Status
// and, after a failure, has said why on standard error.
#pragma once

#include "command_line.h"
#include "output_form.h"

int run_list(const Request &request, const OutputForm &output);
int run_get(const Request &request, const OutputForm &output);
int run_set(const Request &request, const OutputForm &output);
int run_dump(const Request &request, const OutputForm &output);
int run_identity(const Request &request, const OutputForm &output);
int run_board(const Request &request, const OutputForm &output);
int run_pin(const Request &request, const OutputForm &output);
