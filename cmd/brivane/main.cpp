#include "cmd/brivane/app.hpp"
#include "cmd/utils/console.hpp"
#include "cmd/utils/flags.hpp"
#include "common/random.hpp"
#include "common/signal.hpp"
#include "ovix/types/protobuf_log.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
    // A closed standard error or peer socket is a failed write, never the end of the program.
    brivane::ignoreBrokenPipe();
    brivane::ovix::routeProtobufLogs();
    // Program load: the process generator, the version, the console handler (the colour is
    // decided here) and the option table with its computed defaults.
    brivane::seedProcessRandom();
    (void)brivane::Version();
    (void)brivane::utils::glogger();
    (void)brivane::utils::OptionTable::program();
    return brivane::cmd::run(argc, argv);
}
