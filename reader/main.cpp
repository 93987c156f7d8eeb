// Program entry of the reader: hands the raw arguments to the shell and ends
// the process with its status once the standard streams are flushed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/fault.hpp"
#include "reader/window.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status;
    try {
        status = folivex::reader::launch::main(args);
    } catch (const folivex::InternalFault& f) {
        folivex::report_panic("main", f);
        std::fflush(stdout);
        std::fflush(stderr);
        std::abort();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}
